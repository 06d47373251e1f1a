/*
 * Runs a program as a child process with exactly the given environment and collects its standard
 * output and error. run_program makes two close-on-exec pipes, forks, and in the child points
 * stdin at /dev/null and the pipes' write ends at stdout and stderr before execve. The parent
 * polls both read ends against one deadline until each reaches end of file, and kills the child if
 * the deadline passes first. It then reaps the child with waitpid, so every started child is
 * waited for before the call returns.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::testing {

ProcessResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, std::chrono::milliseconds limit) {
    ProcessResult result;
    int out[2], err[2];
    // When a pipe cannot be made, the default result comes back, with status -1, and nothing is
    // started.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;

    // execve takes mutable null-terminated arrays; the pointers refer into the caller's strings,
    // which outlive the call.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    // Child side: exit code 127 is what remains when execve returns, that is, when the program
    // could not be run.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    // Each poll waits only for what is left: a 10 s limit with 9.7 s gone polls for 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    // A finished pipe's descriptor is set to -1, which poll skips, and the loop ends once both are
    // finished.
    while (open_fds > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // A failed poll ends the collection early; the descriptors still open are closed below.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error count as readable, so the read below returns 0 or -1 and retires
            // that pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A killed child, or one that was ended by a signal, leaves status at -1.
    if (WIFEXITED(wstatus) && !result.timed_out) result.status = WEXITSTATUS(wstatus);
    return result;
}

}  // namespace quorvex::testing
