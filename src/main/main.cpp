#include <cstdio>

int main() {
    std::fputs("quorvex 0.5.0\n", stdout);
    return 0;
}
