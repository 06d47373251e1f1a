#pragma once
// The file-system services the hub start needs, behind one small interface so that
// another system can supply its own (this build has the POSIX one).

#include <filesystem>
#include <optional>
#include <utility>

#include "result.hpp"

namespace quorvex::platform {

// An open file descriptor, closed when the handle goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Creates `dir` and its missing parents, each new one readable by the owner alone.
// An existing directory is fine. Returns 0 or the errno of the step that failed.
int create_private_directories(const std::filesystem::path& dir);

// The system's temporary directory (TMPDIR, else /tmp).
std::filesystem::path temp_directory();

// The absolute path with every link resolved; none when the file cannot be reached.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// How far a log file about to receive a process's output may be trusted.
enum class LogPlace {
    // A directory of the user's own: a link the user put there is followed.
    own_directory,
    // A directory every user can write to, where the name can be predicted: the
    // file must be a regular file of the effective user with one link, and
    // opening it must neither follow a link nor wait on a FIFO.
    shared_directory,
};

// Opens `path` for appending only, creating it (mode 0600) when missing, never truncating.
// The error is the cause alone: the caller names the file.
Result<FileHandle> open_append_log(const std::filesystem::path& path, LogPlace place);

}  // namespace quorvex::platform
