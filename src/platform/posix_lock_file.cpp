// POSIX locks that die with their process: open-file-description locks (F_OFD_SETLK),
// whose owner is the open file, so that two opens in one process exclude each other as
// two processes do, and whose state another process can test without taking them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/lock_file.hpp"
#include "text/system_text.hpp"

namespace quorvex::platform {

namespace fs = std::filesystem;

namespace {

// O_NONBLOCK: a FIFO opens at once and is then refused by its type. O_NOFOLLOW: the lock
// is on this name's own file, whatever a link would point at.
constexpr int LOCK_OPEN_FLAGS = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

Result<FileHandle, ReadFailure> open_lock_file(const fs::path& path, int access) {
    FileHandle file{::open(path.c_str(), access | LOCK_OPEN_FLAGS, 0600)};
    if (!file) return ReadFailure::from_errno(errno);
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return ReadFailure::from_errno(errno);
    if (!S_ISREG(st.st_mode)) return ReadFailure{.kind = ReadFailure::Kind::not_regular};
    return file;
}

// A lock of `type` over the whole file, however long it grows.
struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

Result<FileHandle, ReadFailure> try_lock_file(const fs::path& path) {
    auto file = open_lock_file(path, O_RDWR | O_CREAT);
    if (!file) return std::move(file).error();
    struct flock lock = whole_file(F_WRLCK);
    for (;;) {
        if (::fcntl(file->fd(), F_OFD_SETLK, &lock) == 0) return file;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return ReadFailure{.kind = ReadFailure::Kind::locked};
        return ReadFailure::from_errno(errno);
    }
}

Result<bool, ReadFailure> lock_is_held(const fs::path& path) {
    auto file = open_lock_file(path, O_RDONLY);
    if (!file) {
        if (file.error().kind == ReadFailure::Kind::missing) return false;
        return std::move(file).error();
    }
    // Asked as a writer would: any lock on any part of the file answers.
    struct flock lock = whole_file(F_WRLCK);
    if (::fcntl(file->fd(), F_OFD_GETLK, &lock) != 0) return ReadFailure::from_errno(errno);
    return lock.l_type != F_UNLCK;
}

Result<void> replace_content(const FileHandle& file, std::string_view text) {
    if (::ftruncate(file.fd(), 0) != 0) return os_error(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(file.fd(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

Result<void> ensure_private_directory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return Error{"it is not a directory"};
    if (st.st_uid != ::geteuid()) return Error{fmt::format("it belongs to another user (uid {})", st.st_uid)};
    if ((st.st_mode & 077) != 0)
        return Error{fmt::format("others may use it (mode {:o}); it must be the owner's alone", st.st_mode & 0777)};
    return ok();
}

fs::path user_temp_directory(std::string_view prefix) {
    return temp_directory() / fmt::format("{}-{}", prefix, ::geteuid());
}

}  // namespace quorvex::platform
