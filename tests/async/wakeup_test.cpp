/*
 * Tests Wakeup by spawning waiter coroutines on an io_context, driven by poll, run_for or several
 * threads. The cases cover a raise before the wait, one raise for many waiters, cancellation,
 * raising across threads, where raise_here resumes a waiter, and waiters destroyed at shutdown.
 * Throughout, the tests expect gone to count the waiter frames that have ended.
 */
#include "async/wakeup.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "support/frame_mark.hpp"

namespace quorvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FrameMark;

// Stores the wait's result in out, so an empty out means the frame never resumed after suspending.
asio::awaitable<void> waiter(Wakeup& wakeup, std::uint64_t seen, std::optional<bool>& out, std::atomic<int>& gone) {
    FrameMark mark{gone};
    out = co_await wakeup.wait_past(seen);
}

TEST(Wakeup, ARaiseBeforeTheWaitIsNotLost) {
    asio::io_context ctx;
    Wakeup wakeup;
    // The generation is read before the raise, so the wait is for a generation already passed and
    // must return true without suspending.
    const auto seen = wakeup.generation();
    wakeup.raise();
    std::optional<bool> out;
    std::atomic<int> gone{0};
    asio::co_spawn(ctx, waiter(wakeup, seen, out, gone), asio::detached);
    ctx.run_for(1s);
    EXPECT_EQ(out, true);
}

TEST(Wakeup, OneRaiseWakesEveryWaiterAndACancelledOneReportsIt) {
    asio::io_context ctx;
    Wakeup wakeup;
    const auto seen = wakeup.generation();
    std::optional<bool> first, second, quitter;
    std::atomic<int> gone{0};
    asio::cancellation_signal cancel;
    asio::co_spawn(ctx, waiter(wakeup, seen, first, gone), asio::detached);
    asio::co_spawn(ctx, waiter(wakeup, seen, second, gone), asio::detached);
    asio::co_spawn(ctx, waiter(wakeup, seen, quitter, gone),
                   asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    // poll runs only ready handlers, so each coroutine reaches its wait and suspends before poll
    // returns.
    ctx.poll();
    EXPECT_FALSE(first || second || quitter);  // all three wait
    // Terminal cancellation completes only the quitter's wait; its generation is still the one it
    // saw, so the wait yields false.
    cancel.emit(asio::cancellation_type::terminal);
    ctx.poll();
    EXPECT_EQ(quitter, false);
    EXPECT_FALSE(first || second);
    wakeup.raise();
    ctx.run_for(1s);
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    // Three frames ended: the quitter after its cancellation, and the other two after the raise.
    EXPECT_EQ(gone, 3);
}

// Raised from one thread while waiters on four others wait and re-wait: none
// is left behind.
TEST(Wakeup, WaitersOnSeveralThreadsMissNoRaise) {
    asio::io_context ctx;
    auto work = asio::make_work_guard(ctx);
    Wakeup wakeup;
    std::atomic<std::uint64_t> target{0};
    std::atomic<int> finished{0};
    constexpr int waiters = 8;
    constexpr std::uint64_t rounds = 200;
    // Each follower stops once the generation reaches rounds and otherwise waits past it, so a
    // lost raise would leave a follower waiting and finished short.
    auto follow = [&]() -> asio::awaitable<void> {
        for (;;) {
            const auto seen = wakeup.generation();
            if (seen >= rounds) break;
            const bool woken = co_await wakeup.wait_past(seen);
            if (!woken) break;
        }
        ++finished;
    };
    for (int i = 0; i < waiters; ++i) asio::co_spawn(ctx, follow(), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
    for (std::uint64_t i = 0; i < rounds; ++i) {
        wakeup.raise();
        // Sleeping after every sixteenth raise gives followers time to re-enter their waits
        // between bursts of raises.
        if (i % 16 == 0) std::this_thread::sleep_for(1ms);
    }
    // Waits up to five seconds, 500 times 10 ms, for all eight followers to finish.
    for (int i = 0; i < 500 && finished < waiters; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished, waiters);
    // The work guard kept run from returning while no follower was waiting; it is released and the
    // context stopped before the threads are joined.
    work.reset();
    ctx.stop();
    for (auto& thread : threads) thread.join();
}

// raise_here() resumes a waiter before it returns when the raising thread runs the
// waiter's io_context (and its strand is free); otherwise, and with raise(), later.
TEST(Wakeup, RaiseHereResumesTheWaiterOnTheRaisingThreadWhereItMay) {
    // Each case says whether raise_here or raise is used, whether the raise runs on a thread
    // running the context, whether the waiter runs on a strand, and whether the waiter must have
    // resumed before the raise returned.
    struct Case {
        std::string_view name;
        bool here;
        bool on_runtime_thread;
        bool on_strand;
        bool resumed_inside;
    };
    const Case cases[] = {
        {"raise_here on a thread of the runtime", true, true, false, true},
        {"raise_here on a thread of the runtime, the waiter on a free strand", true, true, true, true},
        {"raise_here on another thread", true, false, false, false},
        {"raise on a thread of the runtime", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context ctx;
        Wakeup wakeup;
        std::optional<bool> out;
        std::atomic<int> gone{0};
        if (c.on_strand)
            asio::co_spawn(asio::make_strand(ctx), waiter(wakeup, 0, out, gone), asio::detached);
        else
            asio::co_spawn(ctx, waiter(wakeup, 0, out, gone), asio::detached);
        ctx.poll();
        ASSERT_FALSE(out);
        std::optional<bool> resumed_inside;
        auto raise = [&] {
            if (c.here)
                wakeup.raise_here();
            else
                wakeup.raise();
            // Records whether the waiter's result was already written when the raise returned.
            resumed_inside = out.has_value();
        };
        // Posting makes the raise run inside run_for, on the context's own thread; otherwise it
        // runs here, before the context runs again.
        if (c.on_runtime_thread)
            asio::post(ctx, raise);
        else
            raise();
        // The earlier poll returned for lack of work, which leaves the context stopped until
        // restart.
        ctx.restart();
        ctx.run_for(1s);
        EXPECT_EQ(resumed_inside, c.resumed_inside);
        EXPECT_EQ(out, true);
        EXPECT_EQ(gone, 1);
    }
}

// The runtime's shutdown destroys the waiting coroutines; a raise while it
// does so, or after, finds nobody to wake.
TEST(Wakeup, ShutdownDropsTheWaitersAndLaterRaisesDoNothing) {
    Wakeup wakeup;
    std::optional<bool> a, b;
    std::atomic<int> gone{0};
    {
        // Leaving this scope destroys the io_context, and with it both suspended coroutine frames.
        asio::io_context ctx;
        asio::co_spawn(ctx, waiter(wakeup, 0, a, gone), asio::detached);
        // This frame raises as it is destroyed, while the other may still wait.
        auto raising = [](Wakeup& w, std::optional<bool>& out, std::atomic<int>& g) -> asio::awaitable<void> {
            // Raises from inside a frame that is being destroyed, while the other frame may still
            // be enrolled in the Wakeup.
            struct RaiseOnExit {
                Wakeup& w;
                ~RaiseOnExit() { w.raise(); }
            } raise_on_exit{w};
            FrameMark mark{g};
            out = co_await w.wait_past(0);
        };
        asio::co_spawn(ctx, raising(wakeup, b, gone), asio::detached);
        ctx.poll();
    }
    EXPECT_EQ(gone, 2);
    EXPECT_FALSE(a || b);  // dropped, never resumed
    wakeup.raise();
    // One raise came from RaiseOnExit as its frame was destroyed and one from the line above,
    // hence generation 2.
    EXPECT_EQ(wakeup.generation(), 2u);
}

}  // namespace
}  // namespace quorvex
