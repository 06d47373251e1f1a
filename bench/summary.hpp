#pragma once
// What the benchmarks print beside their figures: medians over rounds, and the machine's load.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace quorvex::bench {

// The middle value (the upper one of an even count); 0 for no values.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + std::ssize(values) / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// /proc/loadavg's line, so that a run on a busy machine shows as one.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace quorvex::bench
