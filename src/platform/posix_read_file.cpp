// Reading small files whole on POSIX, and the lock that orders their writers.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "text/system_text.hpp"

namespace quorvex::platform {

namespace fs = std::filesystem;

namespace {

// A holder of the lock lets go within milliseconds; this keeps the wait short without spinning.
constexpr auto LOCK_RETRY_PAUSE = std::chrono::milliseconds(5);

// O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is then refused
// by its type. It changes nothing for a regular file.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The size of the open file, when it is a regular one.
Result<std::uintmax_t, ReadFailure> regular_size(const FileHandle& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return ReadFailure::from_errno(errno);
    if (S_ISDIR(st.st_mode)) return ReadFailure::from_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return ReadFailure{.kind = ReadFailure::Kind::not_regular};
    return static_cast<std::uintmax_t>(st.st_size);
}

Result<FileHandle, ReadFailure> open_regular(const fs::path& path, int extra_flags) {
    FileHandle file{::open(path.c_str(), OPEN_FLAGS | extra_flags, 0600)};
    if (!file) return ReadFailure::from_errno(errno);
    if (auto size = regular_size(file); !size) return std::move(size).error();
    return file;
}

}  // namespace

ReadFailure ReadFailure::from_errno(int code) {
    const bool missing = code == ENOENT || code == ENOTDIR;
    return ReadFailure{.kind = missing ? ReadFailure::Kind::missing : ReadFailure::Kind::system, .code = code};
}

std::string ReadFailure::text() const {
    switch (kind) {
        case Kind::missing:
        case Kind::system: return std::strerror(code);
        case Kind::not_regular: return "it is not a regular file";
        case Kind::too_large: return fmt::format("it is larger than {} bytes", limit);
        case Kind::locked: return "another process holds a lock on it";
    }
    return {};
}

Error ReadFailure::error() const {
    if (kind == Kind::missing || kind == Kind::system) return os_error(code);
    return Error{text()};
}

Result<std::string, ReadFailure> read_regular_file(const FileHandle& file, std::size_t max_bytes) {
    auto size = regular_size(file);
    if (!size) return std::move(size).error();
    const ReadFailure too_large{.kind = ReadFailure::Kind::too_large, .limit = max_bytes};
    if (*size > max_bytes) return too_large;

    // The size is only a hint (the file may grow, and some report 0): the limit is kept while reading.
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(file.fd(), buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadFailure::from_errno(errno);
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return too_large;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<std::string, ReadFailure> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    auto file = open_regular(path, 0);
    if (!file) return std::move(file).error();
    return read_regular_file(*file, max_bytes);
}

Result<FileHandle, ReadFailure> open_locked(const fs::path& path, std::chrono::milliseconds patience) {
    auto file = open_regular(path, O_CREAT);
    if (!file) return std::move(file).error();
    // Asked for without waiting, and again after a pause: a holder that never lets go
    // (any process that can open the file can lock it) costs the caller `patience` at most.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (::flock(file->fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return ReadFailure::from_errno(errno);
        if (std::chrono::steady_clock::now() >= give_up) return ReadFailure{.kind = ReadFailure::Kind::locked};
        std::this_thread::sleep_for(LOCK_RETRY_PAUSE);
    }
    return file;
}

}  // namespace quorvex::platform
