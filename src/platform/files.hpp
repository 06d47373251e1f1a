#pragma once
// The file-system services the hub start needs, behind one small interface so that
// another system can supply its own (this build has the POSIX one).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "errors/result.hpp"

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

// Why a file could not be read whole.
struct ReadFailure {
    enum class Kind {
        missing,      // the file or a folder on its path does not exist
        system,       // another failure of the system: `code` says which
        not_regular,  // a FIFO, a device or a socket: reading it may block or never end
        too_large,    // more than the reader's limit
        locked,       // another holds its lock for longer than the caller waits
    };
    Kind kind;
    int code = 0;           // the errno, for missing and system
    std::size_t limit = 0;  // for too_large

    // The cause as log lines show it: the system's own text, or what is wrong with the file.
    std::string text() const;
    // The cause as an error: os_error for the system's failures, else the text.
    Error error() const;

    // A failed call's errno: missing for ENOENT and ENOTDIR, else system.
    static ReadFailure from_errno(int code);
};

// Reads the whole of the regular file at `path`, at most `max_bytes` of it. Opening never
// waits (a FIFO's writer is not awaited), and only a regular file is read at all; a
// directory fails as the system reports it (EISDIR).
Result<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The same rules for a file already open, read from its start.
Result<std::string, ReadFailure> read_regular_file(const FileHandle& file, std::size_t max_bytes);

// Opens the regular file at `path`, creating it (mode 0600) when missing, and holds an
// exclusive lock on it until the handle goes, so that writers who take it run one after
// the other. Waits at most `patience` for another holder to let go. Like the readers, it
// never waits on a FIFO and refuses anything but a regular file.
Result<FileHandle, ReadFailure> open_locked(const std::filesystem::path& path, std::chrono::milliseconds patience);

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
// Like the readers, it never waits on a FIFO and refuses anything but a regular file.
// The error is the cause alone: the caller names the file.
Result<FileHandle> open_append_log(const std::filesystem::path& path, LogPlace place);

}  // namespace quorvex::platform
