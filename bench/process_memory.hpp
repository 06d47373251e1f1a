#pragma once
// What a process holds in memory, read from /proc, for the benchmarks that compare peers.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace quorvex::bench {

struct Memory {
    std::size_t rss_kib = 0;   // resident now (VmRSS), shared library pages included
    std::size_t peak_kib = 0;  // the most it has held resident (VmHWM)
};

inline Memory memory_of(pid_t pid) {
    Memory memory;
    std::ifstream status{fmt::format("/proc/{}/status", pid)};
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) memory.rss_kib = std::stoul(line.substr(6));
        if (line.starts_with("VmHWM:")) memory.peak_kib = std::stoul(line.substr(6));
    }
    return memory;
}

// The resident pages this process alone holds (private clean and dirty); slower to read than
// memory_of, as the kernel walks every mapping for it.
inline std::size_t private_kib(pid_t pid) {
    std::size_t total = 0;
    std::ifstream rollup{fmt::format("/proc/{}/smaps_rollup", pid)};
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            total += std::stoul(line.substr(line.find(':') + 1));
    return total;
}

}  // namespace quorvex::bench
