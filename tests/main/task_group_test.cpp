#include "main/task_group.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "async/async_io.hpp"
#include "support/async.hpp"

namespace quorvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A long-lived task as the modes have them: it waits until cancelled, then its
// cleanup waits again (as a final write may) before it ends.
asio::awaitable<void> waits_then_cleans_up(bool& cleaned_up) {
    co_await asio::this_coro::throw_if_cancelled(false);
    const bool slept = co_await sleep_for(1h);
    if (slept) co_return;
    const bool paused = co_await sleep_for(10ms);
    cleaned_up = paused;
}

// A task that takes no notice of a cancellation.
asio::awaitable<void> never_ends() {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        const bool slept = co_await sleep_for(1h);
        (void)slept;
    }
}

TEST(TaskGroup, StopCancelsEveryTaskAndWaitsForItsCleanup) {
    asio::io_context ctx;
    asio::io_context other;  // a second executor: each task is cancelled where it runs
    std::thread other_thread;
    bool first = false, second = false;
    TaskGroup tasks;
    tasks.spawn(ctx.get_executor(), waits_then_cleans_up(first));
    auto guard = asio::make_work_guard(other);
    other_thread = std::thread([&] { other.run(); });
    tasks.spawn(other.get_executor(), waits_then_cleans_up(second));
    const bool all = testing::run_with_deadline(ctx, tasks.stop(1s));
    guard.reset();
    other_thread.join();
    EXPECT_TRUE(all);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST(TaskGroup, StopGivesUpOnATaskThatGoesOnAfterItsBound) {
    asio::io_context ctx;
    bool cleaned_up = false;
    TaskGroup tasks;
    tasks.spawn(ctx.get_executor(), waits_then_cleans_up(cleaned_up));
    tasks.spawn(ctx.get_executor(), never_ends());
    const auto start = std::chrono::steady_clock::now();
    const bool all = testing::run_with_deadline(ctx, tasks.stop(200ms));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(all);
    EXPECT_TRUE(cleaned_up);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
}

// The mode waits on any_ended: it returns when a task ends by itself, also one
// that ended before the wait, and when the waiting coroutine is cancelled.
TEST(TaskGroup, AnyEndedWakesOnATasksEndOrTheWaitersCancellation) {
    struct Case {
        std::string_view name;
        std::function<asio::awaitable<void>()> task;
        bool cancel_the_waiter;
    };
    const Case cases[] = {
        {"a task that ends later", []() -> asio::awaitable<void> { co_await sleep_for(30ms); }, false},
        {"a task that ends at once", []() -> asio::awaitable<void> { co_return; }, false},
        {"a task that throws",
         []() -> asio::awaitable<void> {
             co_await sleep_for(10ms);
             throw std::runtime_error("broken");
         },
         false},
        {"no task ends; the waiter is cancelled", [] { return never_ends(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context ctx;
        TaskGroup tasks;
        tasks.spawn(ctx.get_executor(), c.task());
        ctx.poll();
        ctx.restart();  // a task that ended in the poll left the context out of work
        asio::cancellation_signal cancel;
        bool returned = false;
        asio::co_spawn(ctx, tasks.any_ended(),
                       asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { returned = true; }));
        asio::steady_timer later{ctx, 50ms};
        later.async_wait([&](boost::system::error_code) {
            if (c.cancel_the_waiter) cancel.emit(asio::cancellation_type::terminal);
        });
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (!returned && std::chrono::steady_clock::now() < until) ctx.run_one_for(5ms);
        EXPECT_TRUE(returned);
        ctx.restart();
        const bool all = testing::run_with_deadline(ctx, tasks.stop(100ms));
        EXPECT_EQ(all, !c.cancel_the_waiter);
    }
}

}  // namespace
}  // namespace quorvex
