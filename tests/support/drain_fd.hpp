#pragma once
// Everything a descriptor (the read end of a pipe, say) holds now, read without waiting.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace quorvex::testing {

inline std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Reads lines from `fd`, handing each (without its newline) to `on_line`, while `wanted` holds
// before a read, the descriptor lasts, and something arrives within `silence`: a lost line
// fails the caller's count instead of hanging the test.
inline void read_lines(int fd, const std::function<bool()>& wanted,
                       const std::function<void(std::string_view)>& on_line,
                       std::chrono::milliseconds silence = std::chrono::seconds(20)) {
    std::string pending;
    char chunk[65536];
    while (wanted()) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(silence.count())) != 1) return;
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            on_line(std::string_view{pending}.substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
}

}  // namespace quorvex::testing
