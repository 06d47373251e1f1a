#pragma once
// Everything a descriptor (the read end of a pipe, say) holds now, read without waiting.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace quorvex::testing {

inline std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

}  // namespace quorvex::testing
