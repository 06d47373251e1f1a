#pragma once
// A descriptor of this process's own for a stream it was handed (standard input
// or output, normally), for reads and writes that never wait, which leaves the
// stream as the process found it.
//
// The flags of an open file belong to its file description, which the caller
// shares: a shell, the terminal's next program or the MCP client would find a
// pipe or terminal left non-blocking. So the flags of the given description are
// not touched: a pipe, FIFO or terminal is opened again through /proc for a
// description of our own; a socket is read and written with per-call flags and
// watched through an epoll set of our own (a reactor makes what it watches
// non-blocking); a regular file never waits, so it is never watched. Only where
// none of these works are the description's flags changed, and then put back
// when the stream goes and on SIGINT or SIGTERM (whose outcome stays the
// default one).

#include <sys/types.h>

#include <cstddef>

namespace quorvex::platform {

class OwnStream {
public:
    enum class Direction { in, out };

    // Opens the descriptor for `given_fd`, which stays open and as it was. `proc_fd_dir`
    // is where the process's descriptors can be opened by number. Never fails: without
    // a descriptor, fd() is -1 and every read and write fails with EBADF.
    OwnStream(int given_fd, Direction direction, const char* proc_fd_dir = "/proc/self/fd");
    ~OwnStream();
    OwnStream(const OwnStream&) = delete;
    OwnStream& operator=(const OwnStream&) = delete;

    // The descriptor read and written; it stays this object's, closed by close() or the destructor.
    int fd() const { return fd_; }

    // What a reactor may watch, and make non-blocking: -1 when the stream is never
    // waited for (a regular file, or no descriptor). It is ready to be read once the
    // stream is ready in its direction, unless `watch_for_writing()`.
    int watch_fd() const { return watch_fd_; }
    bool watch_for_writing() const { return watch_for_writing_; }

    // One read or write that does not wait: the count, or -1 with errno (EAGAIN when it would wait).
    ssize_t read(char* data, std::size_t size) const;
    ssize_t write(const char* data, std::size_t size) const;

    // Closes the descriptor now (the reader of an output pipe then sees its end,
    // once the given descriptor is closed too) and puts back changed flags.
    void close();

    // How the descriptor was made: for the tests.
    enum class Kind { none, reopened, socket, file, non_blocking_already, flags_changed };
    Kind kind() const { return kind_; }

private:
    int fd_ = -1;
    int watch_fd_ = -1;
    int watch_set_ = -1;  // the epoll set that watches a socket
    bool watch_for_writing_ = false;
    Kind kind_ = Kind::none;
    int saved_flags_ = 0;    // the flags to put back, for Kind::flags_changed
    int restore_slot_ = -1;  // their entry for the signal handler; -1 when none was free
};

}  // namespace quorvex::platform
