#pragma once
// What a process holds in memory, read from /proc, for the benchmarks that compare peers.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvex::bench {

struct Memory {
    std::size_t rss_kib = 0;   // resident now (VmRSS), shared library pages included
    std::size_t peak_kib = 0;  // the most it has held resident (VmHWM)
    std::size_t anon_kib = 0;  // of the resident, the anonymous pages (RssAnon): no file's, so no cache's
};

inline Memory memory_of(pid_t pid) {
    Memory memory;
    std::ifstream status{fmt::format("/proc/{}/status", pid)};
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) memory.rss_kib = std::stoul(line.substr(6));
        if (line.starts_with("VmHWM:")) memory.peak_kib = std::stoul(line.substr(6));
        if (line.starts_with("RssAnon:")) memory.anon_kib = std::stoul(line.substr(8));
    }
    return memory;
}

// The sum of the named fields of /proc/PID/smaps_rollup, in KiB; slower to read than memory_of,
// as the kernel walks every mapping for it. "Private_Clean" and "Private_Dirty" together are the
// resident pages no other process maps now; "Private_Dirty" alone is what one more instance of the
// same program adds (its heap, stacks and relocated data), as clean file pages are shared.
inline std::size_t rollup_kib(pid_t pid, std::initializer_list<std::string_view> fields) {
    std::size_t total = 0;
    std::ifstream rollup{fmt::format("/proc/{}/smaps_rollup", pid)};
    for (std::string line; std::getline(rollup, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        for (const auto field : fields)
            if (std::string_view{line}.substr(0, colon) == field) total += std::stoul(line.substr(colon + 1));
    }
    return total;
}

}  // namespace quorvex::bench
