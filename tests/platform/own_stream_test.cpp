// Streams of our own on the descriptors the process was handed: reads and
// writes that never wait, something a reactor can watch, and the given
// descriptions' flags left as they were.
#include "platform/own_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/terminal.hpp"

namespace quorvex::platform {
namespace {

using Direction = OwnStream::Direction;
using Kind = OwnStream::Kind;

// A proc directory that does not exist, so the stream cannot open the descriptor anew and must
// fall back to changing its flags (Kind::flags_changed).
constexpr const char* no_proc = "/nonexistent-proc-fd-dir";

// One end handed to the stream and, where there is one, the other end to talk through.
struct Ends {
    // The descriptor handed to the stream; -1 means none.
    int given = -1;
    // The other end used to feed or drain the stream; -1 when there is none, as for a regular
    // file.
    int peer = -1;
    bool waits = true;  // an empty input says EAGAIN rather than the end
};

// Closes the peer only when there is one.
void close_ends(const Ends& ends) {
    ::close(ends.given);
    if (ends.peer >= 0) ::close(ends.peer);
}

// p[0] is the read end and p[1] the write end. For input the stream gets the read end and the peer
// writes; for output it is the other way round.
Ends pipe_ends(Direction direction) {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    return direction == Direction::in ? Ends{p[0], p[1]} : Ends{p[1], p[0]};
}

// Both ends of a socket pair can read and write, so the same pair serves either direction.
Ends socket_ends() {
    int s[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) throw std::runtime_error("socketpair");
    return {s[0], s[1]};
}

// A terminal: the program's side is given, the user's side talks to it.
Ends terminal_ends() {
    const auto terminal = testing::open_raw_terminal();
    return {terminal.program, terminal.user};
}

// Returns -1 when fd is not open.
int flags_of(int fd) { return ::fcntl(fd, F_GETFL); }

// Every case starts from a blocking descriptor and checks that its flags are unchanged while the
// stream is in use and after it is gone.
TEST(OwnStreamTest, EveryKindOfStreamIsUsedWithoutWaitingAndKeepsTheGivenFlags) {
    testing::TempDir dir;
    struct Case {
        std::string name;
        std::function<Ends()> make;
        Direction direction;
        const char* proc = "/proc/self/fd";
        Kind kind;
    };
    const Case cases[] = {
        {"the read end of a pipe", [] { return pipe_ends(Direction::in); }, Direction::in, "/proc/self/fd",
         Kind::reopened},
        {"the write end of a pipe", [] { return pipe_ends(Direction::out); }, Direction::out, "/proc/self/fd",
         Kind::reopened},
        {"a FIFO read",
         [&] {
             const auto path = (dir / "fifo").string();
             ::mkfifo(path.c_str(), 0600);
             // The reader opens non-blocking first, because a blocking open for reading waits for
             // a writer; the writer can then open at once.
             const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
             const int writer = ::open(path.c_str(), O_WRONLY);
             ::fcntl(reader, F_SETFL, O_RDONLY);  // given blocking, as a shell gives it
             return Ends{reader, writer};
         },
         Direction::in, "/proc/self/fd", Kind::reopened},
        {"a socket read", socket_ends, Direction::in, "/proc/self/fd", Kind::socket},
        {"a socket written", socket_ends, Direction::out, "/proc/self/fd", Kind::socket},
        {"a terminal read", terminal_ends, Direction::in, "/proc/self/fd", Kind::reopened},
        {"a terminal written", terminal_ends, Direction::out, "/proc/self/fd", Kind::reopened},
        {"a regular file read",
         [&] {
             const auto path = (dir / "file").string();
             const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
             ::write(fd, "x", 1);
             ::lseek(fd, 0, SEEK_SET);
             // A regular file never answers EAGAIN, so waits is false and the single byte is read
             // straight away.
             return Ends{fd, -1, false};
         },
         Direction::in, "/proc/self/fd", Kind::file},
        {"a pipe that cannot be opened again", [] { return pipe_ends(Direction::in); }, Direction::in, no_proc,
         Kind::flags_changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ends ends = c.make();
        // The flags must lack O_NONBLOCK at the start, so any change made through the shared
        // description would show.
        const int before = flags_of(ends.given);
        ASSERT_GE(before, 0);
        ASSERT_EQ(before & O_NONBLOCK, 0);
        {
            // Scoped to this block, so the stream's destructor has run before the check after it.
            OwnStream stream(ends.given, c.direction, c.proc);
            EXPECT_EQ(stream.kind(), c.kind);
            ASSERT_GE(stream.fd(), 3);
            // A reactor makes what it watches non-blocking, as Asio does before its first wait.
            EXPECT_EQ(stream.watch_fd() >= 0, c.kind != Kind::file);
            if (stream.watch_fd() >= 0) {
                int on = 1;
                // Setting FIONBIO here stands in for a reactor. The check below shows that it did
                // not reach the given description, except where the stream itself changed the
                // flags.
                ASSERT_EQ(::ioctl(stream.watch_fd(), FIONBIO, &on), 0);
            }
            if (c.kind != Kind::flags_changed) {
                EXPECT_EQ(flags_of(ends.given), before) << "while in use";
            }
            char byte = 0;
            if (c.direction == Direction::in) {
                // An empty input first answers EAGAIN; after the peer writes, poll has to report
                // the watched descriptor readable within 5 s.
                if (ends.waits) {
                    errno = 0;
                    EXPECT_EQ(stream.read(&byte, 1), -1);
                    EXPECT_EQ(errno, EAGAIN);
                    ASSERT_EQ(::write(ends.peer, "x", 1), 1);
                    pollfd ready{stream.watch_fd(), POLLIN, 0};
                    EXPECT_EQ(::poll(&ready, 1, 5000), 1) << "the watched descriptor shows the input";
                }
                EXPECT_EQ(stream.read(&byte, 1), 1);
                EXPECT_EQ(byte, 'x');
            } else {
                // watch_for_writing picks whether readiness to write shows as POLLOUT or as POLLIN
                // on the watched descriptor.
                pollfd ready{stream.watch_fd(), static_cast<short>(stream.watch_for_writing() ? POLLOUT : POLLIN), 0};
                EXPECT_EQ(::poll(&ready, 1, 5000), 1) << "the watched descriptor shows room for output";
                EXPECT_EQ(stream.write("y", 1), 1);
                EXPECT_EQ(::read(ends.peer, &byte, 1), 1);
                EXPECT_EQ(byte, 'y');
            }
        }
        // Holds for every kind, flags_changed included: its flags are back once the stream is
        // gone.
        EXPECT_EQ(flags_of(ends.given), before) << "after the stream went";
        close_ends(ends);
    }
}

// Both pipe ends are closed before the stream is built, so p[0] names no open descriptor.
TEST(OwnStreamTest, WithoutADescriptorEveryReadAndWriteFails) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[1]);
    ::close(p[0]);
    OwnStream stream(p[0], Direction::in);
    EXPECT_EQ(stream.kind(), Kind::none);
    EXPECT_EQ(stream.fd(), -1);
    EXPECT_EQ(stream.watch_fd(), -1);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(stream.read(&byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(stream.write("x", 1), -1);
}

// The child shares the pipe's description with the parent, so the parent's own flags_of shows
// whether O_NONBLOCK was cleared before the signal ended the child.
TEST(OwnStreamTest, FlagsChangedAsTheLastResortComeBackWhenASignalEndsTheProcess) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const int before = flags_of(p[0]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // With no proc directory the stream falls back to changing the shared flags.
            OwnStream stream(p[0], Direction::in, no_proc);
            const bool changed = stream.kind() == Kind::flags_changed && (flags_of(p[0]) & O_NONBLOCK) != 0;
            if (changed) ::raise(signal_number);
            ::_exit(changed ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(flags_of(p[0]), before);  // the description the child shared with us
        ::close(p[0]);
        ::close(p[1]);
    }
}

}  // namespace
}  // namespace quorvex::platform
