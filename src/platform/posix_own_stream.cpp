// POSIX streams of our own: a description of our own through /proc, per-call
// flags and an epoll set of our own for a socket, and the flags put back where
// neither is possible.

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "platform/own_stream.hpp"

namespace quorvex::platform {

namespace {

// The descriptions whose flags were changed, with the flags to put back. A signal
// handler reads them, so they are lock-free atomics; an entry's descriptor is
// closed only once no handler can be using it.
struct FlagsToRestore {
    std::atomic<bool> claimed{false};
    std::atomic<int> fd{-1};
    std::atomic<int> flags{0};
};
constexpr int MAX_RESTORES = 8;
FlagsToRestore restores[MAX_RESTORES];
std::atomic<int> handlers_running{0};

void restore_all_flags() {
    for (auto& entry : restores) {
        const int fd = entry.fd.load();
        if (fd >= 0) ::fcntl(fd, F_SETFL, entry.flags.load());
    }
}

extern "C" void restore_flags_and_reraise(int signal_number) {
    ++handlers_running;
    restore_all_flags();
    --handlers_running;
    // SA_RESETHAND put the default action back: the signal now ends the process as it
    // would have without this handler.
    ::raise(signal_number);
}

// Only where the signals still have their default action: one that is ignored or
// handled by someone else stays so.
void install_restoring_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal_number : {SIGINT, SIGTERM}) {
            struct sigaction old {};
            if (::sigaction(signal_number, nullptr, &old) != 0) continue;
            if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = restore_flags_and_reraise;
            ::sigemptyset(&action.sa_mask);
            // sa_flags is an int and SA_RESETHAND its top bit, spelt as an unsigned literal.
            action.sa_flags = static_cast<int>(SA_RESETHAND);
            ::sigaction(signal_number, &action, nullptr);
        }
    });
}

// The entry now holding `fd`'s flags, or -1 when every entry is taken.
int remember_flags(int fd, int flags) {
    for (int slot = 0; slot < MAX_RESTORES; ++slot) {
        bool free = false;
        if (!restores[slot].claimed.compare_exchange_strong(free, true)) continue;
        restores[slot].flags.store(flags);
        restores[slot].fd.store(fd);
        install_restoring_handlers();
        return slot;
    }
    return -1;
}

void forget_flags(int slot) {
    restores[slot].fd.store(-1);
    while (handlers_running.load() > 0) std::this_thread::yield();
    restores[slot].claimed.store(false);
}

int dup_above_standard(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

}  // namespace

OwnStream::OwnStream(int given_fd, Direction direction, const char* proc_fd_dir) {
    struct stat status {};
    if (::fstat(given_fd, &status) != 0) return;
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
        fd_ = dup_above_standard(given_fd);  // reading or writing a file never waits
        kind_ = fd_ >= 0 ? Kind::file : Kind::none;
        return;
    }
    if (S_ISSOCK(status.st_mode)) {
        fd_ = dup_above_standard(given_fd);
        if (fd_ < 0) return;
        watch_set_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wanted{};
        wanted.events = direction == Direction::in ? EPOLLIN : EPOLLOUT;
        if (watch_set_ >= 0 && ::epoll_ctl(watch_set_, EPOLL_CTL_ADD, fd_, &wanted) == 0) {
            watch_fd_ = watch_set_;  // readable while the socket is ready
            kind_ = Kind::socket;
            return;
        }
        if (watch_set_ >= 0) ::close(watch_set_);
        watch_set_ = -1;
        ::close(fd_);
        fd_ = -1;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const std::string path = std::string(proc_fd_dir) + "/" + std::to_string(given_fd);
        const int access = direction == Direction::in ? O_RDONLY : O_WRONLY;
        fd_ = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ >= 0) {
            kind_ = Kind::reopened;
            watch_fd_ = fd_;
            watch_for_writing_ = direction == Direction::out;
            return;
        }
    }
    // Not to be opened again (no /proc, not permitted, a FIFO without a reader, a kind of
    // file /proc cannot open): the shared description's flags are changed, and put back.
    fd_ = dup_above_standard(given_fd);
    if (fd_ < 0) return;
    watch_fd_ = fd_;
    watch_for_writing_ = direction == Direction::out;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) {
        kind_ = Kind::non_blocking_already;
        return;
    }
    saved_flags_ = flags;
    restore_slot_ = remember_flags(fd_, flags);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    kind_ = Kind::flags_changed;
}

OwnStream::~OwnStream() { close(); }

void OwnStream::close() {
    if (watch_set_ >= 0) ::close(watch_set_);
    watch_set_ = watch_fd_ = -1;
    if (fd_ < 0) return;
    if (kind_ == Kind::flags_changed) {
        ::fcntl(fd_, F_SETFL, saved_flags_);
        if (restore_slot_ >= 0) forget_flags(restore_slot_);
        restore_slot_ = -1;
    }
    ::close(fd_);
    fd_ = -1;
}

ssize_t OwnStream::read(char* data, std::size_t size) const {
    for (;;) {
        const ssize_t n = kind_ == Kind::socket ? ::recv(fd_, data, size, MSG_DONTWAIT) : ::read(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

ssize_t OwnStream::write(const char* data, std::size_t size) const {
    for (;;) {
        const ssize_t n =
            kind_ == Kind::socket ? ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

}  // namespace quorvex::platform
