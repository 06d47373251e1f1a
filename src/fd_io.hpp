#pragma once
// Whole reads and writes of files and descriptors, without any buffering in between.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex {

// Writes all of `bytes`, retrying short writes and interruptions. Returns 0, or the errno
// of the write that failed (EIO when the descriptor took nothing).
int write_all(int fd, std::string_view bytes);

// Reads the whole file at `path` into `text`. Returns 0, or the errno of the
// step that failed (`text` then holds nothing of use).
int read_whole_file(const std::filesystem::path& path, std::string& text);

}  // namespace quorvex
