#pragma once
// A child process with pipes to its standard input and output, for the interop
// tests' peers and the benchmarks' servers and clients. When the value goes, the
// child's input is closed; a child that has not ended by itself within its grace
// period is killed, and it is always reaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvex::testing {

struct ChildOptions {
    std::string stderr_path;             // the child's standard error is appended here; empty: the parent's
    bool stderr_to_stdout = false;       // or joined to the standard output that is read
    std::chrono::milliseconds grace{0};  // how long it may take to end by itself once its input is closed
};

class ChildProcess {
public:
    static constexpr std::chrono::milliseconds default_read_limit{30000};

    // Starts argv[0], looked up in PATH like a shell does. Throws when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {}) : grace_(options.grace) {
        if (argv.empty()) throw std::runtime_error("no program to start");
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (options.stderr_to_stdout)
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        else if (!options.stderr_path.empty())
            posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0600);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_fd_ = in[1];
        stdout_fd_ = out[0];
        if (failed != 0) {
            pid_ = -1;
            close_fds();
            throw std::runtime_error("starting " + argv[0] + " failed: " + std::strerror(failed));
        }
    }
    ~ChildProcess() {
        close_fds();
        if (pid_ <= 0) return;
        const auto deadline = std::chrono::steady_clock::now() + grace_;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return stdin_fd_; }
    int stdout_fd() const { return stdout_fd_; }

    // All of `data` to the child's standard input; throws when the child no longer reads it.
    void write(std::string_view data) {
        while (!data.empty()) {
            const auto n = ::write(stdin_fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("writing to the child failed");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close_input() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
    }

    // The next line of output without its end, valid until the next read; none once the output
    // has ended. Throws when no whole line comes within `limit`.
    std::optional<std::string_view> next_line(std::chrono::milliseconds limit = default_read_limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
                const std::string_view line{buffer_.data() + start_, end - start_};
                start_ = scanned_ = end + 1;
                return line;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            scanned_ = buffer_.size();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{stdout_fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) throw std::runtime_error("no line from the child in time");
            char chunk[65536];
            const auto n = ::read(stdout_fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The next line of output; throws when the output has ended or nothing came in time.
    std::string read_line(std::chrono::milliseconds limit = default_read_limit) {
        const auto line = next_line(limit);
        if (!line) throw std::runtime_error("the child's output ended");
        return std::string{*line};
    }

    // The port of a child that announces "port N" on its first line; 0 when it does not.
    unsigned short read_port() {
        try {
            const auto line = next_line();
            if (!line || !line->starts_with("port ")) return 0;
            return static_cast<unsigned short>(std::stoi(std::string{line->substr(5)}));
        } catch (const std::exception&) {
            return 0;
        }
    }

private:
    void close_fds() {
        close_input();
        if (stdout_fd_ >= 0) ::close(stdout_fd_);
        stdout_fd_ = -1;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::chrono::milliseconds grace_;
    std::string buffer_;       // output read and not yet handed out, from start_
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // searched for a line end up to here
};

}  // namespace quorvex::testing
