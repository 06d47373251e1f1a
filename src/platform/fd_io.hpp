#pragma once
// Whole writes to descriptors, without any buffering in between.

#include <string>
#include <string_view>

namespace quorvex {

// Writes all of `bytes`, retrying short writes and interruptions. Returns 0, or the errno
// of the write that failed (EIO when the descriptor took nothing).
int write_all(int fd, std::string_view bytes);

}  // namespace quorvex
