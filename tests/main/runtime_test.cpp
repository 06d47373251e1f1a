#include "main/runtime.hpp"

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

#include "workers.hpp"

namespace quorvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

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
    struct FrameMark {
        std::atomic<int>& gone;
        ~FrameMark() { ++gone; }
    };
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
    struct FrameMark {
        std::atomic<int>& gone;
        ~FrameMark() { ++gone; }
    };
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

}  // namespace
}  // namespace quorvex
