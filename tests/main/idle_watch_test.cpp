/*
 * Tests the idle-shutdown watcher by driving it with a scripted clock. IdleRun spawns
 * idle_shutdown_watch on its own io_context with a zero interval, so each call to the injected
 * now() is one check and moves time on by a fixed step. Between checks, a before_check hook
 * touches, forgets or inspects clients in the shared FrontState. The exit callback records which
 * reading asked to exit instead of ending the process, and the run is cancelled once it passes a
 * set number of readings. Further tests cover the limit's saturation, the chat flush before exit,
 * and exit_idle_process in a forked child.
 */
#include "main/idle_watch.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "hub_front/front_state.hpp"
#include "support/log_lines.hpp"
#include "support/telegram_records.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using hub_front::FrontState;
using telegram::Hub;

// The largest limit a caller can give; used to show the watcher never reaches it and keeps it
// unchanged.
constexpr std::uint64_t longest_limit = std::numeric_limits<std::uint64_t>::max();

// Runs the watcher with a clock that moves `step` per reading: reading 0 is
// its start, reading k is check k. `before_check(k, t)` runs inside reading k,
// after check k-1 and before check k, so it can look at what check k-1 left
// and play the heartbeats and DELETEs that happen before check k.
struct IdleRun {
    // Passed to the watcher; the chats test shows the watcher writes this hub's unsaved chats
    // before exiting.
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    // Client table and idle state that the watcher reads and updates, and that before_check
    // changes between checks.
    std::shared_ptr<FrontState> front = std::make_shared<FrontState>();
    // A fixed start, so every expected time is an exact offset from it.
    Clock::time_point start = Clock::time_point{} + 1000h;
    // With the default 10 s step, check k falls k*10 s after start, so a limit of 600 lands on
    // check 60.
    Clock::duration step = 10s;
    std::function<void(int, Clock::time_point)> before_check = [](int, Clock::time_point) {};
    int readings = 0;
    // Index of the reading whose check asked to exit; stays empty if the run was cancelled first.
    std::optional<int> exit_check;

    // Runs until the watcher asks to exit, or cancels it after `max_checks`.
    void run(std::uint64_t limit, int max_checks) {
        asio::io_context ctx;
        IdleWatchOptions options{
            .interval = 0ms,
            .now =
                [this] {
                    // Counting here makes the k passed to before_check equal the check number,
                    // with reading 0 as the watcher's start.
                    const int k = readings++;
                    const auto t = start + k * step;
                    // Runs before the time is returned, so the events it plays are already in the
                    // front state when check k looks.
                    before_check(k, t);
                    return t;
                },
            .exit = [this] { exit_check = readings - 1; },
        };
        // The only way a run that never exits comes to an end.
        asio::cancellation_signal stop;
        bool done = false;
        std::exception_ptr failure;
        asio::co_spawn(ctx, idle_shutdown_watch(limit, hub, front, std::move(options)),
                       asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) {
                           done = true;
                           failure = e;
                       }));
        bool cancelled = false;
        // A real-time bound, in case the watcher neither exits nor reaches max_checks.
        const auto deadline = Clock::now() + 10s;
        while (!done && Clock::now() < deadline) {
            ctx.run_one_for(20ms);
            // Cancels only once, after the watcher has taken more than max_checks readings.
            if (!cancelled && readings > max_checks) {
                cancelled = true;
                stop.emit(asio::cancellation_type::terminal);
            }
        }
        ASSERT_TRUE(done) << "the watcher did not end";
        // A cancelled watcher may end by the cancellation's exception; any other is a fault.
        if (failure && !cancelled) std::rethrow_exception(failure);
    }
};

// Copies the ids out of the table, so the result can be compared after the access ends.
std::set<std::uint32_t> client_ids(FrontState& front) {
    return front.clients.with([](const hub_front::ClientTable& table) {
        std::set<std::uint32_t> ids;
        for (const auto& [id, seen] : table) ids.insert(id);
        return ids;
    });
}

// Returns a copy of the idle state, which is empty if the watcher has not set it.
std::optional<hub_front::IdleState> idle_state(FrontState& front) {
    return front.idle.with([](const std::optional<hub_front::IdleState>& idle) { return idle; });
}

TEST(IdleWatchTest, ExitComesAtTheFirstEmptyCheckOneLimitAfterTheLastThatSawAClient) {
    struct Case {
        std::string_view name;
        std::uint64_t limit;
        std::function<void(FrontState&, int, Clock::time_point, Clock::time_point)> events;  // front, k, t, start
        std::optional<int> exit_check;
        std::string exit_line;
    } cases[] = {
        {"limit 0 and never a client: the first check",
         0,
         {},
         1,
         "no MCP client seen for 0ns; shutting down the idle autostarted hub"},
        {"limit 600 and never a client: the check at 600 s",
         600,
         {},
         60,
         "no MCP client seen for 600s; shutting down the idle autostarted hub"},
        {"heartbeats every 20 s, DELETE at 305 s: last seen at 300 s, exit at 900 s", 600,
         [](FrontState& front, int k, Clock::time_point t, Clock::time_point start) {
             // Touches land on even readings up to 300 s, so check 30 is the last to see client 7,
             // and 300 s plus the 600 s limit gives check 90.
             if (t - start <= 300s && k % 2 == 0) hub_front::touch_client(front, 7, t);
             if (k == 31) hub_front::forget_client(front, 7);
         },
         90, "no MCP client seen for 600s; shutting down the idle autostarted hub"},
        {"one heartbeat at 0 s, no DELETE: counted until 50 s, dropped at 60 s", 25,
         [](FrontState& front, int k, Clock::time_point, Clock::time_point start) {
             // Client 7 is seen at start. Check 5 at 50 s still counts it, and check 6 drops it as
             // 60 s old, so the idle period runs from 50 s and 50 + 25 = 75 s first falls on check
             // 8 at 80 s.
             if (k == 0) hub_front::touch_client(front, 7, start);
         },
         8, "no MCP client seen for 25s; shutting down the idle autostarted hub"},
        {"a heartbeat after the idle period began starts the count again", 30,
         [](FrontState& front, int k, Clock::time_point, Clock::time_point start) {
             // Without this touch, checks 1 and 2 see no client and the exit would come at check 3
             // (30 s). The touch makes check 3 see the client, so the idle period restarts at 30 s
             // and ends at check 6.
             if (k == 3) hub_front::touch_client(front, 7, start + 25s);
             if (k == 4) hub_front::forget_client(front, 7);
         },
         6, "no MCP client seen for 30s; shutting down the idle autostarted hub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogLines log;
        IdleRun run;
        // Captures run by reference, so the hook sees the same front state the watcher updates.
        if (c.events) run.before_check = [&](int k, Clock::time_point t) { c.events(*run.front, k, t, run.start); };
        // 200 readings leave room past the latest expected exit, check 90.
        run.run(c.limit, 200);
        EXPECT_EQ(run.exit_check, c.exit_check);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO quorvex: " + c.exit_line});
    }
}

TEST(IdleWatchTest, TheLongestLimitNeverRunsOutAndShowsAsGiven) {
    testing::LogLines log;
    IdleRun run;
    // 1000 checks about 58 days apart: some 158 years without a client, within
    // the clock's range, yet far from a limit of 2^64-1 seconds.
    run.step = 5'000'000s;
    run.run(longest_limit, 1000);
    EXPECT_EQ(run.exit_check, std::nullopt);
    // The cancel came only after more than 1000 readings, so the watcher kept checking all along.
    EXPECT_GT(run.readings, 1000);
    const auto idle = idle_state(*run.front);
    ASSERT_TRUE(idle);
    // The stored limit keeps the full 2^64-1 count.
    EXPECT_EQ(idle->idle_after.count(), longest_limit);
    // No client ever came, so the idle period runs from the start reading.
    EXPECT_EQ(idle->idle_since, run.start);
    EXPECT_TRUE(log.lines().empty());

    // Large second counts, including 9'223'372'036, come back as the clock's largest duration,
    // while 600 and 0 convert exactly.
    EXPECT_EQ(saturated_seconds(longest_limit), Clock::duration::max());
    EXPECT_EQ(saturated_seconds(9'223'372'036), Clock::duration::max());
    EXPECT_EQ(saturated_seconds(600), std::chrono::seconds(600));
    EXPECT_EQ(saturated_seconds(0), Clock::duration::zero());
}

TEST(IdleWatchTest, ChecksExpireClientsAtSixtySecondsAndKeepTheIdleState) {
    IdleRun run;
    std::vector<std::string> problems;
    const auto expect = [&](bool holds, std::string what) {
        if (!holds) problems.push_back(std::move(what));
    };
    // Looks at what check k-1 left and records each mismatch, so one failure does not hide the
    // rest.
    run.before_check = [&](int k, Clock::time_point) {
        FrontState& front = *run.front;
        const auto idle = idle_state(front);
        if (k == 0) {
            expect(idle && !idle->idle_since, "idle state set before the start is read");
            // Client 1 is 0.1 s younger than client 2, so the check at 60 s finds them 59.9 s and
            // 60 s old, one on each side of the expiry.
            hub_front::touch_client(front, 1, run.start + 100ms);
            hub_front::touch_client(front, 2, run.start);
        }
        if (k == 1) {
            expect(idle && !idle->idle_since && idle->idle_after == std::chrono::seconds(100), "state at start");
        }
        if (k == 6) expect(client_ids(front) == std::set<std::uint32_t>{1, 2}, "both clients before the 60 s check");
        if (k == 7) {
            expect(client_ids(front) == std::set<std::uint32_t>{1}, "59.9 s old stays, 60 s old goes");
            expect(idle && !idle->idle_since, "no idle period while a client is counted");
        }
        if (k == 8) {
            expect(client_ids(front).empty(), "69.9 s old goes");
            // Check 6 at 60 s was the last to see client 1, so the idle period starts there and
            // the exit comes at 60 + 100 = 160 s.
            expect(idle && idle->idle_since == run.start + 60s, "idle since the last check that saw a client");
        }
    };
    run.run(100, 200);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(run.exit_check, 16);  // 160 s: one limit after the check at 60 s
}

// The exit skips the saver's next round, so the chats it has not written yet go first.
TEST(IdleWatchTest, TheChatsNotYetSavedAreWrittenBeforeTheExit) {
    testing::TempDir dir;
    const auto path = dir / "chats.json";
    IdleRun run;
    // Gives the chat store its file; the recorded chat is held in memory until something writes
    // it.
    run.hub->chats().load_cache(path);
    run.hub->chats().record(testing::raw_chat(77, "private"));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A limit of 0 exits at check 1.
    run.run(0, 200);
    EXPECT_EQ(run.exit_check, 1);
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("\"id\": 77"), std::string::npos) << text;
}

TEST(IdleWatchTest, TheExitFlushesAndEndsWithStatusZeroWithoutStaticDestructors) {
    // exit_idle_process ends the whole process, so it runs in a forked child.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Stdout goes to the pipe, so stdio buffers the line instead of writing it at once.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        struct Noisy {
            ~Noisy() { std::fputs("static destructor ran\n", stdout); }
        };
        // Its destructor would print if the exit ran static destructors.
        static Noisy noisy;
        // A thread that never finishes, to show the exit ends the process while it still runs.
        std::thread([] {
            for (;;) ::pause();
        }).detach();
        std::fputs("buffered before the exit\n", stdout);  // a pipe: held in stdio's buffer
        exit_idle_process();
    }
    ::close(out[1]);
    std::string seen;
    char buffer[256];
    // Reads until end of file, which comes once the child's write ends close when it exits.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only the buffered line: it was flushed, and the static destructor did not run.
    EXPECT_EQ(seen, "buffered before the exit\n");
}

}  // namespace
}  // namespace quorvex
