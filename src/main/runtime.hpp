#pragma once
// The program's one runtime: a fixed set of worker threads, each running an
// io_context of its own (see async/workers.hpp for why and for how tasks are spread),
// and the `Workers` it hands to each mode.
// Destroying it stops the workers and then every task still alive: each is
// dropped where it waits and never resumed.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "async/workers.hpp"
#include "errors/result.hpp"

namespace quorvex {

// How long the process may still run after SIGTERM or SIGINT: the main task is
// cancelled at once and its tasks' cleanup (the chat cache's last write) takes
// milliseconds; whatever still runs after this ends with the process. A few
// seconds, well inside what service managers wait before they kill (90 s for
// systemd, 10 s for docker).
inline constexpr std::chrono::seconds STOP_GRACE{3};

// How the main task ended.
struct MainEnd {
    Result<void> result = ok();  // the main task's, once it ended
    bool ended = false;          // false: the grace after a stop signal ran out first
    int stop_signal = 0;         // SIGTERM or SIGINT when one asked the process to stop, else 0
};

class Runtime {
public:
    // How one worker thread is started. Throws std::system_error when the
    // system refuses, as std::thread does; tests inject a refusal.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    static std::thread start_thread(std::function<void()> body);

    // Fails with "Failed building the Runtime" over the system's error; the
    // workers already started are stopped again.
    static Result<std::unique_ptr<Runtime>> build(unsigned workers, const ThreadStarter& start = start_thread);

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The first worker's context, where the main task runs.
    boost::asio::io_context& context();
    // Every worker's executor and the turn they take, for the mode to hand down.
    const Workers& workers() const { return executors_; }

    // Runs `main` on the first worker and waits for it. SIGTERM or SIGINT (each
    // unless the process was started with it ignored) cancels it, terminally,
    // and leaves it `grace` more to end. Call once.
    MainEnd run_main(boost::asio::awaitable<Result<void>> main, std::chrono::steady_clock::duration grace = STOP_GRACE);

private:
    struct Worker;
    struct Stop;

    Runtime();
    void shut_down();

    // Declared first, so it goes after the workers: the main task's frame holds its slot.
    std::unique_ptr<Stop> stop_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    Workers executors_;
};

}  // namespace quorvex
