#pragma once

#include <string_view>

namespace quorvex {

// Writes all of `bytes` to a file descriptor in as few writes as it takes; false when that fails.
bool write_fd(int fd, std::string_view bytes);

}  // namespace quorvex
