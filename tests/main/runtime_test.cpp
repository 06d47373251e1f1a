#include "main/runtime.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/async_io.hpp"
#include "async/workers.hpp"
#include "support/frame_mark.hpp"

namespace quorvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FrameMark;

TEST(Runtime, AWorkerThatCannotStartFailsTheBuild) {
    int started = 0;
    auto refuse_third = [&](std::function<void()> body) {
        if (++started == 3) throw std::system_error(EAGAIN, std::generic_category());
        return std::thread(std::move(body));
    };
    auto built = Runtime::build(4, refuse_third);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().report(),
              "Failed building the Runtime\n\nCaused by:\n    Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(started, 3);  // and the two that started were joined again: no terminate
}

TEST(Runtime, ShuttingDownDropsEveryTaskUnresumed) {
    auto built = Runtime::build(3);
    ASSERT_TRUE(built);
    auto runtime = std::move(*built);
    std::atomic<int> running{0}, resumed{0}, gone{0};
    auto sleeper = [&]() -> asio::awaitable<void> {
        FrameMark mark{gone};
        asio::steady_timer timer{co_await asio::this_coro::executor, 1h};
        ++running;
        co_await timer.async_wait(asio::use_awaitable);
        ++resumed;
    };
    for (int i = 0; i < 5; ++i) asio::co_spawn(runtime->context(), sleeper(), asio::detached);
    for (int i = 0; i < 500 && running < 5; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(running, 5);
    runtime.reset();
    EXPECT_EQ(gone, 5);
    EXPECT_EQ(resumed, 0);
}

// A task on one worker may wait on an I/O object of another; shutting down
// drops every task before any worker's services go, whatever the order.
TEST(Runtime, TasksHoldingAnotherWorkersObjectsAreDroppedCleanly) {
    auto built = Runtime::build(3);
    ASSERT_TRUE(built);
    auto runtime = std::move(*built);
    std::vector<asio::any_io_executor> workers;
    for (int i = 0; i < 3; ++i) workers.push_back(runtime->workers().next(runtime->context().get_executor()));
    std::atomic<int> running{0}, resumed{0}, gone{0};
    auto sleeper = [&](asio::any_io_executor timer_home) -> asio::awaitable<void> {
        FrameMark mark{gone};
        asio::steady_timer timer{timer_home, 1h};
        ++running;
        co_await timer.async_wait(asio::use_awaitable);
        ++resumed;
    };
    for (std::size_t i = 0; i < workers.size(); ++i)
        for (std::size_t j = 0; j < workers.size(); ++j)
            asio::co_spawn(workers[i], sleeper(workers[j]), asio::detached);
    for (int i = 0; i < 500 && running < 9; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(running, 9);
    runtime.reset();
    EXPECT_EQ(gone, 9);
    EXPECT_EQ(resumed, 0);
}

// A stop signal cancels the main task and bounds what is left of it: a task that
// ends on the cancellation ends with its cleanup done, one that does not is left
// once the grace has passed. Either way the signal is reported, not its effect.
TEST(Runtime, AStopSignalCancelsTheMainTaskAndBoundsItsEnd) {
    constexpr auto grace = 300ms;
    struct Case {
        std::string_view name;
        int signal_number;
        bool ends_when_cancelled;
        bool ended;
    } cases[] = {
        {.name = "SIGTERM, a task that ends", .signal_number = SIGTERM, .ends_when_cancelled = true, .ended = true},
        {.name = "SIGINT, a task that ends", .signal_number = SIGINT, .ends_when_cancelled = true, .ended = true},
        {.name = "SIGTERM, a task that goes on",
         .signal_number = SIGTERM,
         .ends_when_cancelled = false,
         .ended = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = Runtime::build(2);
        ASSERT_TRUE(built);
        auto runtime = std::move(*built);
        std::atomic<bool> running{false}, cleaned_up{false};
        auto main = [&]() -> asio::awaitable<Result<void>> {
            co_await asio::this_coro::throw_if_cancelled(false);
            running = true;
            const bool slept = co_await sleep_for(1h);
            if (slept) co_return Error("not cancelled");
            if (!c.ends_when_cancelled) {
                asio::steady_timer stuck{co_await asio::this_coro::executor, 1h};
                co_await stuck.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            // Cleanup after the cancellation may still wait.
            const bool paused = co_await sleep_for(20ms);
            cleaned_up = paused;
            co_return Error("stopped");
        };
        std::thread sender([&] {
            for (int i = 0; i < 500 && !running; ++i) std::this_thread::sleep_for(5ms);
            ::kill(::getpid(), c.signal_number);
        });
        const auto start = std::chrono::steady_clock::now();
        const MainEnd end = runtime->run_main(main(), grace);
        const auto took = std::chrono::steady_clock::now() - start;
        sender.join();
        EXPECT_EQ(end.stop_signal, c.signal_number);
        EXPECT_EQ(end.ended, c.ended);
        EXPECT_EQ(cleaned_up, c.ended);
        if (c.ended) {
            EXPECT_EQ(end.result.error().text(), "stopped");
            EXPECT_LT(took, grace);
        } else {
            EXPECT_GE(took, grace);
            EXPECT_LT(took, grace + 2s);
        }
        runtime.reset();  // drops the task that went on
    }
    // With the main task gone, the signals' actions are as they were.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A main task that ends by itself reports no signal, and a stop signal the process
// was started with ignored stays ignored.
TEST(Runtime, AMainTaskThatEndsByItselfAndAnIgnoredSignal) {
    struct sigaction before {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
    {
        auto built = Runtime::build(2);
        ASSERT_TRUE(built);
        auto runtime = std::move(*built);
        auto main = []() -> asio::awaitable<Result<void>> {
            ::kill(::getpid(), SIGINT);
            const bool slept = co_await sleep_for(100ms);
            if (!slept) co_return Error("cancelled");
            co_return ok();
        };
        const MainEnd end = runtime->run_main(main(), 1s);
        EXPECT_TRUE(end.ended);
        EXPECT_EQ(end.stop_signal, 0);
        EXPECT_TRUE(end.result) << end.result.error().text();
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGINT, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace quorvex
