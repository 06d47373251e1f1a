/*
 * Tests supervise_poller. It reruns an agent's poller after the poller throws or returns, waits a
 * set pause before each restart, reports the death in the log once, and ends when cancelled. Each
 * test spawns the supervisor on a private io_context. The poller comes from a SupervisorOptions
 * factory, so each test decides how its runs end. The io_context is stepped with run_one_for until
 * enough runs have started, with 5 seconds as the limit. The test then emits terminal cancellation
 * and checks that the completion handler ran and that no further run or log line followed. A log
 * observer collects the events so their text, target and fields can be compared exactly.
 */
#include "registry/supervisor.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "text/duration_text.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The default restart delay is formatted as "5s", and a sub-second duration in milliseconds, the
// form that appears in the restart messages below.
TEST(SupervisorTest, DelayTexts) {
    EXPECT_EQ(duration_text(POLLER_RESTART_DELAY), "5s");
    EXPECT_EQ(duration_text(250ms), "250ms");
}

// A poller stand-in whose first run ends the way a case says and whose second
// run waits until it is cancelled.
struct Script {
    // Sets how run 1 ends.
    enum class FirstRun { throws, returns } first;
    // Counts the starts, including restarts.
    int runs = 0;
    // Records the session's last_update_id at each start, to show what a restart hands the next
    // run.
    std::vector<std::int64_t> offsets_seen{};

    // Run 1 throws or returns, as first says. Every later run waits on an hour-long timer, so the
    // supervisor stays inside run 2 until cancellation ends that wait.
    asio::awaitable<void> run(std::shared_ptr<telegram::AgentSession> session) {
        ++runs;
        offsets_seen.push_back(session->last_update_id());
        if (runs == 1) {
            if (first == FirstRun::throws) throw std::runtime_error("boom");
            co_return;
        }
        // The hour is far longer than the 200 ms the test runs after stopping, so ended can only
        // become true if cancellation reaches this wait.
        asio::steady_timer forever{co_await asio::this_coro::executor, 1h};
        co_await forever.async_wait(asio::use_awaitable);
    }
};

// The agent planner's session, whose Bot API client is never called.
std::shared_ptr<telegram::AgentSession> planner_session(asio::io_context& ctx) {
    // A "planner" session with token "1:t" and its own hub, with its three trailing optional
    // settings unset.
    return telegram::AgentSession::create(*AgentId::parse("planner"),
                                          telegram::TelegramApi{telegram::BotToken{"1:t"},
                                                                net::HttpClient::create(ctx.get_executor())},
                                          std::make_shared<telegram::Hub>(), std::nullopt, std::nullopt, std::nullopt);
}

// Both ways a first run can end give exactly one error. A throw adds the exception text and a note
// that the agent missed messages while down. A return gives a shorter message. Both name the 20ms
// delay.
TEST(SupervisorTest, ADeadPollerIsLoggedOnceAndRestartedAfterThePause) {
    struct Case {
        std::string_view name;
        Script::FirstRun first;
        std::string message;
    } cases[] = {
        {"throws", Script::FirstRun::throws,
         "poller panicked (task failed with an exception: boom); restarting in 20ms. This agent received nothing "
         "while it was down."},
        {"returns", Script::FirstRun::returns, "poller returned unexpectedly; restarting in 20ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context ctx;
        auto session = planner_session(ctx);
        // Only error-level events are kept here.
        std::vector<log::Event> errors;
        log::ObserverGuard observe{[&](const log::Event& e) {
            if (e.level == log::Level::error) errors.push_back(e);
        }};
        Script script{c.first};
        // A 20 ms pause, and a poller factory that runs the script with the session it is given.
        SupervisorOptions options{20ms, [&script](auto s) { return script.run(std::move(s)); }};

        asio::cancellation_signal stop;
        bool ended = false;
        const auto started = std::chrono::steady_clock::now();
        // The completion handler marks the end whatever exception it receives. The cancellation
        // slot ties stop to this coroutine.
        asio::co_spawn(ctx, supervise_poller(session, options),
                       asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
        while (script.runs < 2 && std::chrono::steady_clock::now() - started < 5s) ctx.run_one_for(10ms);
        ASSERT_EQ(script.runs, 2);
        // Shows that the restart waited at least the configured 20 ms pause.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
        // A restart leaves last_update_id as it was. With no updates received, both starts see 0.
        EXPECT_EQ(script.offsets_seen, (std::vector<std::int64_t>{0, 0}));

        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].target, "quorvex::registry");
        EXPECT_EQ(errors[0].message, c.message);
        // The only structured field is agent=planner.
        ASSERT_EQ(errors[0].fields.size(), 1u);
        EXPECT_EQ(errors[0].fields[0].key, "agent");
        EXPECT_EQ(errors[0].fields[0].value, "planner");

        // Cancelling the supervisor ends it without another restart or a word.
        stop.emit(asio::cancellation_type::terminal);
        // Gives the cancellation time to reach the timer in run 2 and the supervisor's completion
        // handler.
        ctx.run_for(200ms);
        EXPECT_TRUE(ended);
        EXPECT_EQ(script.runs, 2);
        EXPECT_EQ(errors.size(), 1u);
    }
}

// A poller that dies at every start is said once, not once per restart.
TEST(SupervisorTest, APollerThatDiesAtEveryStartIsSaidOnce) {
    asio::io_context ctx;
    auto session = planner_session(ctx);
    std::vector<std::string> errors;
    // This observer takes info level and above for the registry target. A repeated restart message
    // at any of those levels would therefore fail the test, not only a repeated error.
    log::ObserverGuard observe{[&](const log::Event& e) {
        if (e.level >= log::Level::info && e.target == "quorvex::registry") errors.push_back(e.message);
    }};
    int runs = 0;
    SupervisorOptions options{5ms, [&runs](std::shared_ptr<telegram::AgentSession>) -> asio::awaitable<void> {
                                  ++runs;
                                  throw std::runtime_error("boom");
                                  // Never reached, but it makes the lambda a coroutine, so the
                                  // throw comes from inside the awaitable and not from the call
                                  // that creates it.
                                  co_return;
                              }};
    asio::cancellation_signal stop;
    bool ended = false;
    asio::co_spawn(ctx, supervise_poller(session, options),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
    const auto started = std::chrono::steady_clock::now();
    while (runs < 6 && std::chrono::steady_clock::now() - started < 5s) ctx.run_one_for(10ms);
    stop.emit(asio::cancellation_type::terminal);
    ctx.run_for(200ms);
    EXPECT_TRUE(ended);
    // At least six, because more runs may start before the stop takes effect.
    EXPECT_GE(runs, 6);
    // One message in total, despite the repeated deaths.
    EXPECT_EQ(errors, std::vector<std::string>{"poller panicked (task failed with an exception: boom); restarting in "
                                               "5ms. This agent received nothing while it was down."});
}

}  // namespace
}  // namespace quorvex
