#pragma once
// Runs a program to its end with a given environment, collecting its output.

#include <chrono>
#include <string>
#include <vector>

namespace quorvex::testing {

struct ProcessResult {
    int status = -1;  // exit status; -1 when it was killed or did not start
    bool timed_out = false;
    std::string out;
    std::string err;
};

// `env` is the whole environment ("NAME=value" each). The program is killed after `limit`.
ProcessResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& env,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quorvex::testing
