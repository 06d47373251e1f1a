// The process entry: the runtime, the main task and the exit status.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <spdlog/spdlog.h>

#include "main/async_main.hpp"
#include "main/process.hpp"
#include "main/runtime.hpp"
#include "net/curl_library.hpp"
#include "platform/fd_io.hpp"
#include "platform/process.hpp"

namespace quorvex {

namespace {

int report(const Result<void>& result) {
    if (result) return 0;
    write_all(STDERR_FILENO, "Error: " + result.error().report() + "\n");
    return 1;
}

// Every connection of the hub holds a descriptor, and the usual soft limit of
// 1,024 is reached by that many idle clients. The hard limit is what the
// system grants this process; failing to raise is no error (the server then
// makes room by closing idle connections).
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Ends the process as the stop signal's default action would have, had nothing
// caught it: the same status for whoever waits for it, and no destructors run
// while tasks may still be running.
[[noreturn]] void end_by_signal(int number) {
    std::fflush(stderr);
    if (auto logger = spdlog::default_logger()) logger->flush();
    ::signal(number, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);  // not reached: the default action of both stop signals ends the process
}

}  // namespace

int run_process(int argc, char** argv) {
    // A standard stream the process was started without is the null device, before
    // anything opens a file that would take its number.
    platform::open_missing_standard_streams();
    // A closed pipe must come back as an error value, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    net::prepare_curl_loading();  // before the runtime's threads exist
    // One heap for every thread. With glibc's default each worker gets an arena of
    // its own, each keeps its own high-water mark after a burst, and a process that
    // runs for weeks sits at the sum of them: about twice what it holds (after 16
    // concurrent 16 MiB bodies, 13-45 MB stay with one arena, 30-61 MB with eight).
    // Small blocks come from per-thread caches without the arena's lock, so one
    // arena costs little at the rates this program sees. What it does cost is that
    // workers building large values at once wait for each other's allocations;
    // with what one message may build bounded, that wait stays within the parse's
    // own order (/health waited at most 0.1-0.6 s through those bodies, 0.1-0.4 s
    // with eight arenas). Before any thread exists; a user's own MALLOC_ARENA_MAX stands.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 1);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    // The runtime: one worker thread per processor; this thread only waits for the main task.
    auto built = Runtime::build(std::max(1u, std::thread::hardware_concurrency()));
    if (!built) return report(std::move(built).error());
    std::unique_ptr<Runtime> runtime = std::move(*built);

    MainEnd end = runtime->run_main(async_main(std::move(args), runtime->workers()));
    // Stopped by a signal: the mode has written what it must keep; its result is no report.
    if (end.stop_signal != 0) end_by_signal(end.stop_signal);

    // Every task still alive is stopped and dropped before the result is reported,
    // so the report is the last thing written.
    runtime.reset();
    return report(end.result);
}

}  // namespace quorvex
