#pragma once
// A lock that one process holds on a file for as long as it runs, and a private
// directory for such files in a place other users can write to.

#include <filesystem>
#include <string_view>

#include "errors/result.hpp"
#include "platform/files.hpp"

namespace quorvex::platform {

// Opens the regular file at `path` for reading and writing (created with mode 0600 when
// missing; never a FIFO, never through a link) and takes an exclusive lock on it without
// waiting. The lock belongs to this open file, not to the process: another open of the
// same file, in this process too, is refused while the handle lives; and the system
// drops it when the process ends however it ends (SIGKILL included), so a crash leaves
// no stale lock. Fails with ReadFailure::Kind::locked while another open file holds it.
Result<FileHandle, ReadFailure> try_lock_file(const std::filesystem::path& path);

// Whether another open file holds the lock of try_lock_file on `path`, asked without
// taking it: a test that took it even for an instant could refuse a process starting
// then. A missing file is not held.
Result<bool, ReadFailure> lock_is_held(const std::filesystem::path& path);

// Replaces the whole content of the open regular file with `text`.
Result<void> replace_content(const FileHandle& file, std::string_view text);

// Makes `dir` (mode 0700) when missing, then requires it to be a directory, not a link,
// of the effective user, that no other user may change or enter: under a shared
// directory anyone may have made it first. The error says what is wrong with it.
Result<void> ensure_private_directory(const std::filesystem::path& dir);

// `prefix`, a dash and the effective user's id, in the temporary directory: a name of
// this user's own there (for ensure_private_directory to make or check).
std::filesystem::path user_temp_directory(std::string_view prefix);

}  // namespace quorvex::platform
