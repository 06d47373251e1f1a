// The process entry: the runtime, the main task and the exit status.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "fd_io.hpp"
#include "main/entry.hpp"

namespace quorvex {

int run_process(int argc, char** argv) {
    // A closed pipe must come back as an error value, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    // The runtime: one worker thread per processor; this thread only waits for the main task.
    boost::asio::io_context runtime;
    auto work = boost::asio::make_work_guard(runtime);
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&runtime] { runtime.run(); });

    std::future<Result<void>> main_task =
        boost::asio::co_spawn(runtime, async_main(std::move(args)), boost::asio::use_future);
    Result<void> result = ok();
    try {
        result = main_task.get();
    } catch (const std::exception& e) {
        result = Error{fmt::format("the main task failed unexpectedly: {}", e.what())};
    }

    // Every task still alive stops with the runtime before the result is reported.
    work.reset();
    runtime.stop();
    for (auto& t : threads) t.join();

    if (result) return 0;
    write_all(STDERR_FILENO, "Error: " + result.error().report() + "\n");
    return 1;
}

}  // namespace quorvex
