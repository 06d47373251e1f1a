// POSIX process services: the detached start of a hub and the collection of its end.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/process.hpp"
#include "text/system_text.hpp"

extern char** environ;

namespace quorvex::platform {

Result<std::filesystem::path> current_executable() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return os_error(errno);
    if (static_cast<std::size_t>(n) >= buffer.size()) return os_error(ENAMETOOLONG);
    buffer.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(buffer);
}

namespace {

class SpawnSettings {
public:
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // 0, or the errno of the step that failed.
    int prepare(int output_fd) {
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (int rc = ::posix_spawnattr_setflags(&attributes_, flags)) return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &none)) return rc;
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return rc;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, 1)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, 2)) return rc;
        // Nothing else of this process reaches the hub: an MCP client waiting for end of
        // file on the bridge's output would otherwise wait for the hub as well.
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

Result<ProcessId> spawn_detached(const std::vector<std::string>& argv, const FileHandle& output) {
    if (argv.empty()) return os_error(EINVAL);
    // The output must not sit on 0, 1 or 2 (possible when this process runs with one of
    // them closed), or the file actions would overwrite it before duplicating it.
    FileHandle moved;
    int output_fd = output.fd();
    if (output_fd <= 2) {
        moved = FileHandle{::fcntl(output_fd, F_DUPFD_CLOEXEC, 3)};
        if (!moved) return os_error(errno);
        output_fd = moved.fd();
    }
    SpawnSettings settings;
    if (int rc = settings.prepare(output_fd)) return os_error(rc);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, args[0], settings.actions(), settings.attributes(), args.data(), environ))
        return os_error(rc);
    return pid;
}

bool reap(ProcessId pid) {
    int status = 0;
    for (;;) {
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == 0) return false;
        if (rc < 0 && errno == EINTR) continue;
        return true;  // collected now, or ECHILD: not (or no longer) ours
    }
}

void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: `fd` itself, since those below it are open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0 || opened == fd) continue;
        ::dup2(opened, fd);
        ::close(opened);
    }
}

}  // namespace quorvex::platform
