#pragma once
// The CPU time a process has used so far, all its threads together, in milliseconds: unlike
// wall time, it hardly changes with the machine's load.

#include <sys/types.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace quorvex::bench {

// From each thread's schedstat (its first field: nanoseconds on a CPU). Threads that already
// ended are not counted.
inline double cpu_ms(pid_t pid) {
    double total_ns = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream in{task.path() / "schedstat"};
        double ns = 0;
        if (in >> ns) total_ns += ns;
    }
    return total_ns / 1e6;
}

}  // namespace quorvex::bench
