// The wake-up notification: no waiter sleeps through an append, waiting holds
// no thread, and a wait can be cancelled.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/telegram_records.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/hub/recording.hpp"

namespace quorvex::telegram {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Six writers append 300 messages each, 1800 in all, while 24 waiters on a 4-thread pool follow
// the log. Each waiter returns the last seq it read. That must equal 1800, because seqs run from 1
// to 1800.
TEST(HubWakeup, ManyWritersAndWaitersNoWaiterSleepsThroughAnAppend) {
    constexpr int writers = 6;
    constexpr int per_writer = 300;
    constexpr int waiters = 24;
    constexpr std::uint64_t total = writers * per_writer;
    auto hub = std::make_shared<Hub>();
    asio::thread_pool pool(4);

    // Each waiter follows the log to its end, one wake-up at a time; it can only
    // finish if every append it has not read yet wakes it.
    auto follow = [hub]() -> asio::awaitable<std::uint64_t> {
        std::uint64_t after = 0;
        std::uint64_t seen_total = 0;
        while (seen_total < total) {
            // The generation is read before the query. An append that lands after the query moves
            // it on, so wait_past returns at once instead of sleeping.
            const auto generation = hub->new_message().generation();
            auto fresh = query(*hub, std::nullopt, after, true);
            if (!fresh.empty()) {
                seen_total += fresh.size();
                after = fresh.back().seq;
                // Queries again right away; the waiter waits only when nothing new was found.
                continue;
            }
            co_await hub->new_message().wait_past(generation);
        }
        co_return after;
    };
    std::vector<std::future<std::uint64_t>> results;
    for (int w = 0; w < waiters; ++w) results.push_back(asio::co_spawn(pool, follow(), asio::use_future));

    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([hub, t] {
            for (int i = 0; i < per_writer; ++i) {
                // Each writer uses its own chat, -t-1, with ids 1 to 300. No send is a duplicate,
                // so every one appends and signals.
                record_sent(*hub, testing::sent(-t - 1, i + 1, 100 + t, "bot", "x"));
                // Yields every 50 sends so the writers interleave with the waiters.
                if (i % 50 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (auto& r : results) {
        // The 30 s bound turns a missed wake-up into a failure instead of a hang.
        ASSERT_EQ(r.wait_for(30s), std::future_status::ready) << "a waiter slept through an append";
        EXPECT_EQ(r.get(), total);
    }
    // Every wait has completed, so none is still counted as waiting.
    EXPECT_EQ(hub->new_message().waiting(), 0u);
    pool.join();
}

TEST(HubWakeup, SignalBetweenReadAndWaitIsNotMissed) {
    Hub hub;
    asio::io_context ctx;
    // The generation is read before the append, as in the read-then-wait loop above. The wait must
    // see the append and return true within the 2 s deadline.
    const auto generation = hub.new_message().generation();
    record_sent(hub, testing::sent(-1, 1, 7, "bot", "x"));  // lands after the read
    const bool woken =
        testing::run_with_deadline(ctx, hub.new_message().wait_past(generation), 2s);
    EXPECT_TRUE(woken);
}

TEST(HubWakeup, WaitIsCancelledThroughItsSlotAndByARacingTimer) {
    using namespace asio::experimental::awaitable_operators;
    Hub hub;
    asio::io_context ctx;

    asio::cancellation_signal signal;
    std::optional<bool> outcome;
    // The completion handler carries the cancellation slot, so emitting the signal reaches the
    // suspended wait.
    asio::co_spawn(ctx, hub.new_message().wait_past(hub.new_message().generation()),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, bool woken) { outcome = woken; }));
    // Runs until the wait suspends. It is then counted as one waiter and has no outcome yet.
    ctx.poll();
    EXPECT_EQ(hub.new_message().waiting(), 1u);
    EXPECT_FALSE(outcome);
    // Terminal cancellation completes the wait with false and removes it from the waiting count.
    signal.emit(asio::cancellation_type::terminal);
    ctx.poll();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(hub.new_message().waiting(), 0u);

    auto raced = [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        // The || operator cancels whichever side loses. The timer wins after 20 ms, so index 1
        // comes back and the wait is withdrawn.
        auto result = co_await (hub.new_message().wait_past(hub.new_message().generation()) ||
                                timer.async_wait(asio::use_awaitable));
        co_return result.index() == 0;
    };
    EXPECT_FALSE(testing::run_with_deadline(ctx, raced(), 2s));
    EXPECT_EQ(hub.new_message().waiting(), 0u);
    // A signal after the cancellation finds nobody to wake.
    hub.new_message().raise();
}

TEST(HubWakeup, DuplicateWakesNobody) {
    Hub hub;
    asio::io_context ctx;
    const auto chat = testing::raw_chat(-1);
    const auto user = testing::raw_user(5, "Ann", "ann", false);
    // Logged before the wait starts, so the generation the wait starts from already includes this
    // message.
    ingest(hub, testing::raw_message(chat, 1, user, "hi"));
    std::optional<bool> outcome;
    asio::co_spawn(ctx, hub.new_message().wait_past(hub.new_message().generation()),
                   [&](std::exception_ptr, bool woken) { outcome = woken; });
    ctx.poll();
    // The repeat is dropped and wakes nobody, so the handler does not run.
    EXPECT_FALSE(ingest(hub, testing::raw_message(chat, 1, user, "hi")));
    ctx.poll();
    EXPECT_FALSE(outcome);
    ingest(hub, testing::raw_message(chat, 2, user, "again"));
    ctx.poll();
    EXPECT_EQ(outcome, true);
}

}  // namespace
}  // namespace quorvex::telegram
