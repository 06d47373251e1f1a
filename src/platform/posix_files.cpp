// POSIX file-system services.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "text/system_text.hpp"

namespace quorvex::platform {

namespace fs = std::filesystem;

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

int create_private_directories(const fs::path& dir) {
    fs::path sofar;
    for (const auto& part : dir) {
        sofar /= part;
        if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    std::error_code ec;
    return fs::is_directory(dir, ec) ? 0 : ENOTDIR;
}

fs::path temp_directory() {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

std::optional<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

namespace {

// What makes an opened log unfit to receive output, or none. Only a regular file is
// written to: a FIFO would hold every write (and the start) until someone reads it.
std::optional<std::string> unfit_log(const struct stat& st, LogPlace place) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (place == LogPlace::own_directory) return std::nullopt;
    if (st.st_uid != ::geteuid()) return fmt::format("it belongs to another user (uid {})", st.st_uid);
    if (st.st_nlink != 1) return fmt::format("it has {} hard links", st.st_nlink);
    return std::nullopt;
}

}  // namespace

Result<FileHandle> open_append_log(const fs::path& path, LogPlace place) {
    // O_NONBLOCK: a FIFO opens at once (or fails with ENXIO) instead of waiting for a
    // reader, and is then refused by its type. It changes nothing for a regular file.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // In a shared directory anyone may have put a link under the predictable name.
    if (place == LogPlace::shared_directory) flags |= O_NOFOLLOW;
    FileHandle file{::open(path.c_str(), flags, 0600)};
    if (!file) {
        const int code = errno;
        struct stat st {};
        const bool shared = place == LogPlace::shared_directory;
        if ((shared ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0) {
            if (S_ISLNK(st.st_mode)) return Error{"it is a symbolic link, which is not followed in a shared directory"};
            if (!S_ISREG(st.st_mode)) return Error{"it is not a regular file"};
        }
        return os_error(code);
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return os_error(errno);
    if (auto why = unfit_log(st, place)) return Error{*why};
    // The hub writes its output blocking, as to any file.
    const int status = ::fcntl(file.fd(), F_GETFL);
    if (status >= 0) ::fcntl(file.fd(), F_SETFL, status & ~O_NONBLOCK);
    return file;
}

}  // namespace quorvex::platform
