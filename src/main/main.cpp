#include "main/process.hpp"

// Hands the arguments to run_process and returns its exit status.
int main(int argc, char** argv) { return quorvex::run_process(argc, argv); }
