#include "telegram/session/once_cell.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace quorvex::telegram {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Drives one cell with fills that take a little while, so that callers overlap.
struct CellFixture : ::testing::Test {
    asio::io_context ctx;
    OnceCell<int> cell;
    int fills = 0;
    std::vector<bool> fill_fails;  // outcome of each fill in turn; success once exhausted

    asio::awaitable<Result<int>> slow_fill() {
        const int n = fills++;
        asio::steady_timer t{co_await asio::this_coro::executor, 20ms};
        co_await t.async_wait(asio::use_awaitable);
        const auto turn = static_cast<std::size_t>(n);  // fills count up from 0
        if (turn < fill_fails.size() && fill_fails[turn]) co_return Error("fill failed");
        co_return 40 + n;
    }

    asio::awaitable<void> caller(std::optional<std::string>& out) {
        auto r = co_await cell.get_or_fill([this] { return slow_fill(); });
        out = r ? std::to_string(*r) : "error: " + r.error().text();
    }

    // Starts one caller; its outcome lands in `out` (as text, "error: ..." on failure).
    void start(std::optional<std::string>& out, asio::cancellation_signal* cancel = nullptr) {
        if (cancel)
            asio::co_spawn(ctx, caller(out), asio::bind_cancellation_slot(cancel->slot(), asio::detached));
        else
            asio::co_spawn(ctx, caller(out), asio::detached);
    }

    void run() {
        ctx.restart();
        ctx.run_for(2s);
    }
};

TEST_F(CellFixture, ConcurrentCallersShareOneFill) {
    std::optional<std::string> a, b;
    start(a);
    start(b);
    run();
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(a, "40");
    EXPECT_EQ(b, "40");
    // Filled for good: later callers are served without a fill.
    std::optional<std::string> c;
    start(c);
    run();
    EXPECT_EQ(c, "40");
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(cell.peek(), 40);
}

TEST_F(CellFixture, AFailureIsNotStoredAndTheNextCallerTries) {
    fill_fails = {true};
    std::optional<std::string> a, b;
    start(a);
    start(b);
    run();
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(a, "error: fill failed");
    EXPECT_EQ(b, "41");
}

TEST_F(CellFixture, ACancelledWaiterGivesUpNothing) {
    std::optional<std::string> holder, quitter, patient;
    asio::cancellation_signal cancel;
    start(holder);
    start(quitter, &cancel);
    start(patient);
    ctx.poll();  // the holder has the permit, the other two wait
    cancel.emit(asio::cancellation_type::terminal);
    run();
    // Had the quitter released a permit it never held, the patient caller
    // would have run a fill of its own beside the holder's.
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(holder, "40");
    EXPECT_EQ(patient, "40");
    EXPECT_NE(quitter, "40");
}

TEST_F(CellFixture, ACancelledHolderHandsThePermitOn) {
    std::optional<std::string> holder, next;
    asio::cancellation_signal cancel;
    start(holder, &cancel);
    start(next);
    ctx.poll();
    cancel.emit(asio::cancellation_type::terminal);
    run();
    EXPECT_FALSE(holder.has_value());  // its fill was abandoned mid-way
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(next, "41");
}

// The runtime goes while one caller fills and two wait for the permit: the
// holder hands the permit on as its frame is destroyed, beside waiters whose
// frames are being destroyed too.
TEST(OnceCellShutdown, TheRuntimeGoesWhileOneFillsAndOthersWait) {
    OnceCell<int> cell;
    std::optional<std::string> outcomes[3];
    {
        asio::io_context ctx;
        auto slow = []() -> asio::awaitable<Result<int>> {
            asio::steady_timer t{co_await asio::this_coro::executor, 1h};
            co_await t.async_wait(asio::use_awaitable);
            co_return 1;
        };
        auto caller = [&](std::optional<std::string>& out) -> asio::awaitable<void> {
            auto r = co_await cell.get_or_fill(slow);
            out = r ? std::to_string(*r) : r.error().text();
        };
        for (auto& out : outcomes) asio::co_spawn(ctx, caller(out), asio::detached);
        ctx.poll();
    }
    for (const auto& out : outcomes) EXPECT_FALSE(out.has_value());
    EXPECT_FALSE(cell.peek().has_value());
}

}  // namespace
}  // namespace quorvex::telegram
