/*
 * Tests watch_config, the coroutine that checks a configuration file's modification time every
 * interval; when the time changes, it reloads the file and adds the new agents to a running
 * Registry. The fixture builds the registry from a one-agent file against a FakeBotApi and spawns
 * the watcher on its own io_context with a cancellation slot. It then lets the watcher take a
 * first reading. Each test rewrites the file through save() and drives the context with run_until
 * until the fake sees a new bot poll or the log shows lines; it then checks the log and the
 * registry's names. The destructor cancels the watcher and runs the context on briefly.
 */
#include "main/config_watcher.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/load.hpp"
#include "main/hub_bots.hpp"
#include "registry/bot_lock.hpp"
#include "server/tool_server.hpp"
#include "support/async.hpp"
#include "support/env.hpp"
#include "support/log_lines.hpp"
#include "support/other_pollers.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::ALICE;
using testing::BOB;
using testing::CAROL;

// The watcher's check period; run_checks() lasts six of them, 120 ms.
constexpr auto interval = 20ms;

// A call that arrived over HTTP with `target` as its request target, from which the routing server
// reads the agent.
mcp::CallContext over_http(std::string target) { return mcp::CallContext{mcp::HttpRequestInfo{std::move(target)}}; }

// A registry loaded from a one-agent file (alice, no primary) and a watcher on
// that file, all on one io_context that the test runs.
class ConfigWatcherTest : public ::testing::Test {
protected:
    ConfigWatcherTest() {
        // Set before anything asks getMe or polls, so each token is answered as its own bot and
        // every long poll returns empty after 10 ms.
        testing::answer_as_bots(fake_);
        testing::write_file(file_, testing::agent_toml(ALICE));
        auto config = load_config(file_);
        EXPECT_TRUE(config);
        // Alice's bot is never polled in these tests, as one test checks; agents the watcher adds
        // run the brief poller passed to it below.
        registry_ = Registry::create(*config, hub_, client_,
                                     RegistryOptions{.api = {.api_base = fake_.base_url(), .time_scale = 0.001},
                                                     .poller = {.retry_delay = 20ms}});
        // Bound to stop_'s slot so the destructor can cancel the watcher; detached, so its result
        // is dropped.
        asio::co_spawn(ctx_,
                       watch_config(file_, registry_, {.interval = interval, .poller = testing::brief_poller(fake_)},
                                    {}, locks_),
                       asio::bind_cancellation_slot(stop_.slot(), asio::detached));
        // poll() runs only handlers that are ready, without blocking; that is enough for the
        // watcher to record the starting time, so the first save() is seen as a change.
        ctx_.poll();  // the watcher's first reading of the modification time
    }
    ~ConfigWatcherTest() override {
        // Terminal cancellation ends the watcher; restart() is needed because a context that ran
        // out of work or was stopped otherwise returns from run_for() at once.
        stop_.emit(asio::cancellation_type::terminal);
        ctx_.restart();
        // Long enough for any brief poller to close its window and park on its timer, so the
        // context is not torn down with a poll in flight.
        ctx_.run_for(testing::BRIEF_POLL + 150ms);
    }

    // Runs the io_context until `done` holds, at most `limit`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
        // The limit is wall-clock time, checked between handlers.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Cleared so run_one_for() works even after an earlier run left the context stopped.
        ctx_.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) ctx_.run_one_for(5ms);
        // The final check decides, so a condition met by the last handler still counts.
        return done();
    }
    // Gives the watcher several checks.
    void run_checks() {
        // A condition that never holds makes this run the full 6 × 20 ms.
        run_until([] { return false; }, 6 * interval);
    }

    // Rewrites the file and moves its modification time by `shift` from what it was.
    void save(std::string_view text, fs::file_time_type::duration shift = 2s) {
        // Writing sets the time to now, which may fall within the clock's granularity of the old
        // value; moving it by `shift` from the old value makes every save a known change, and a
        // negative shift is allowed.
        const auto before = fs::last_write_time(file_);
        testing::write_file(file_, text);
        fs::last_write_time(file_, before + shift);
    }

    // The path as the watcher's log lines show it.
    std::string shown() const { return file_.string(); }

    // Declared first, so the clean environment is in place before anything reads it and is
    // restored only after every other member is gone.
    testing::ScopedEnv env_{testing::ScopedEnv::clean_config_environment()};
    asio::io_context ctx_;
    // Built after ctx_, whose executor it serves on, and destroyed before it.
    testing::FakeBotApi fake_{ctx_.get_executor()};
    std::shared_ptr<net::HttpClient> client_ = net::HttpClient::create(ctx_.get_executor());
    std::shared_ptr<telegram::Hub> hub_ = std::make_shared<telegram::Hub>();
    testing::TempDir dir_;
    fs::path file_ = dir_ / "agents.toml";
    // Set in the constructor, after its file is written and loaded.
    std::shared_ptr<Registry> registry_;
    // The hub's own bot locks, in a directory of this test's.
    std::shared_ptr<BotLocks> locks_ =
        std::make_shared<BotLocks>(dir_ / "locks", BotPoller{.pid = 4000, .hub_addr = "127.0.0.1:8787"});
    // Its slot is bound to the watcher in the constructor and emitted in the destructor.
    asio::cancellation_signal stop_;
};

TEST_F(ConfigWatcherTest, ANewAgentIsPickedUpPolledAndServedThroughTheRoutingServer) {
    testing::LogLines log;
    save(testing::agent_toml(ALICE) + testing::agent_toml(BOB));
    // The first getUpdates with bob's token proves bob was added and his poller started.
    ASSERT_TRUE(run_until([&] { return testing::calls_as(fake_, "getUpdates", BOB) > 0; }));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO quorvex: picked up new agent bob from " + shown() +
                                                    " — reachable now at /mcp?agent=bob"});
    EXPECT_EQ(registry_->names(), (std::vector<std::string>{"alice", "bob"}));

    // Served as bob when the query names bob; without a name there is no primary any more.
    auto routed = server::ToolServer::create(nullptr, registry_);
    auto as_bob = testing::run_with_deadline(ctx_, routed->call_tool("whoami", nlohmann::json::object(),
                                                                     over_http("/mcp?agent=bob")));
    ASSERT_TRUE(as_bob);
    // getMe answers a token starting with 102 as bot102, so this reply comes from bob's bot.
    EXPECT_EQ(*as_bob, R"({"id":102,"username":"bot102","first_name":"bot102"})");
    auto unnamed =
        testing::run_with_deadline(ctx_, routed->call_tool("whoami", nlohmann::json::object(), over_http("/mcp")));
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message,
              "no agent selected. Connect to /mcp/<agent> or /mcp?agent=<name>, where <name> is one of [alice, bob].");
}

TEST_F(ConfigWatcherTest, ABrokenFileWarnsOncePerChangeWithoutItsTokens) {
    testing::LogLines log;
    // Text after the closing quote of carol's token makes the file unparseable, while the file
    // still holds both tokens.
    const std::string broken =
        testing::agent_toml(ALICE) + "[[agents]]\nname = \"carol\"\ntoken = \"" + CAROL.token + "\" trailing\n";
    save(broken);
    // Wait for the first warning, then give the watcher several more checks: an unchanged broken
    // file must not warn again.
    ASSERT_TRUE(run_until([&] { return !log.events().empty(); }));
    run_checks();
    // Parsing the same file here gives the cause text that the warning must quote.
    auto cause = load_config(file_);
    ASSERT_FALSE(cause);
    const std::string warning = "WARN quorvex: " + shown() + " changed but no longer parses (" +
                                cause.error().joined(": ") + "); leaving the running agents as they are until it does";
    EXPECT_EQ(log.lines(), std::vector<std::string>{warning});
    // Neither the full token nor its part after the ':' may appear in the warning.
    for (const auto& bot : {ALICE, CAROL}) {
        EXPECT_EQ(warning.find(bot.token), std::string::npos);
        EXPECT_EQ(warning.find(bot.token.substr(bot.token.find(':') + 1)), std::string::npos);
    }

    // Saved again, still broken: one more warning. Fixed: the new agent comes.
    save(broken);
    // The second save moves the time again, so it is a new change and warns once more.
    ASSERT_TRUE(run_until([&] { return log.events().size() == 2; }));
    save(testing::agent_toml(ALICE) + testing::agent_toml(CAROL));
    // Once fixed, the file yields one more event: the pick-up line for carol.
    ASSERT_TRUE(run_until([&] { return log.events().size() == 3; }));
    EXPECT_EQ(log.lines().back(),
              "INFO quorvex: picked up new agent carol from " + shown() + " — reachable now at /mcp?agent=carol");
    EXPECT_EQ(registry_->names(), (std::vector<std::string>{"alice", "carol"}));
}

TEST_F(ConfigWatcherTest, QuietChangesAndAnEarlierModificationTime) {
    testing::LogLines log;
    // The same text saved again: reloaded, nothing new, nothing said.
    save(testing::agent_toml(ALICE));
    // The same text under a new time is reloaded, but with no new agent nothing is logged.
    run_checks();
    // Deleted: nothing said while it is gone.
    const auto last_seen = fs::last_write_time(file_);
    fs::remove(file_);
    // While the file is missing, the checks log nothing and leave the registry alone.
    run_checks();
    // Back with the time last seen: not a change.
    testing::write_file(file_, testing::agent_toml(ALICE) + testing::agent_toml(BOB));
    // New content under the old time: the watcher goes by the time, so bob stays unseen.
    fs::last_write_time(file_, last_seen);
    run_checks();
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(registry_->names(), std::vector<std::string>{"alice"});
    EXPECT_EQ(testing::calls_as(fake_, "getUpdates", BOB), 0u);

    // A modification time set back is a change all the same.
    fs::last_write_time(file_, last_seen - 1h);
    ASSERT_TRUE(run_until([&] { return testing::calls_as(fake_, "getUpdates", BOB) > 0; }));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO quorvex: picked up new agent bob from " + shown() +
                                                    " — reachable now at /mcp?agent=bob"});
}

TEST_F(ConfigWatcherTest, ARenamedAgentIsNotAddedOnItsRunningBot) {
    testing::LogLines log;
    // alice renamed to alicia, with alice's token; bob added beside.
    const std::string alicia = "[[agents]]\nname = \"alicia\"\ntoken = \"" + ALICE.token + "\"\n";
    save(alicia + testing::agent_toml(BOB));
    ASSERT_TRUE(run_until([&] { return testing::calls_as(fake_, "getUpdates", BOB) > 0; }));
    // More checks after bob's poll show that no further lines follow.
    run_checks();
    const std::string warning = "WARN quorvex: " + shown() +
                                " names a new agent alicia with the bot of the running agent alice; it is not added, "
                                "since two pollers of one bot each miss part of its messages. Renaming an agent "
                                "takes a hub restart";
    // The warning comes before bob's line, and only bob is added.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{warning, "INFO quorvex: picked up new agent bob from " + shown() +
                                                                  " — reachable now at /mcp?agent=bob"}));
    EXPECT_EQ(registry_->names(), (std::vector<std::string>{"alice", "bob"}));
    // Nobody polls alice's bot here (the test runs no poller of alice's): alicia got none either.
    EXPECT_EQ(testing::calls_as(fake_, "getUpdates", ALICE), 0u);
    // The warning also leaves out the token's part after the ':'.
    EXPECT_EQ(warning.find(ALICE.token.substr(ALICE.token.find(':') + 1)), std::string::npos);
}

TEST_F(ConfigWatcherTest, ANewAgentOnABotAnotherProcessPollsWaitsUntilItIsFree) {
    testing::LogLines log;
    // The identity of some other process's poller, with the refusal text it causes.
    const auto elsewhere = testing::other_pollers().front();
    auto other = std::make_unique<BotLocks>(dir_ / "locks", elsewhere.holder);
    const AgentConfig bob{*AgentId::parse("bob"), BOB.token, std::nullopt, std::nullopt, std::nullopt};
    // That process holds bob's bot lock in the hub's lock directory before the file names bob.
    ASSERT_TRUE(other->take(bob));

    save(testing::agent_toml(ALICE) + testing::agent_toml(BOB));
    // The refusal is the first event; the extra checks show that it is not repeated and that bob
    // stays out.
    ASSERT_TRUE(run_until([&] { return !log.events().empty(); }));
    run_checks();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"WARN quorvex: " + shown() +
                                       " names a new agent bob, which is not added: " + elsewhere.refusal("bob")});
    EXPECT_EQ(registry_->names(), std::vector<std::string>{"alice"});
    EXPECT_EQ(testing::calls_as(fake_, "getUpdates", BOB), 0u);

    // Once that process is gone, the next change brings bob in.
    other.reset();
    save(testing::agent_toml(ALICE) + testing::agent_toml(BOB));
    ASSERT_TRUE(run_until([&] { return testing::calls_as(fake_, "getUpdates", BOB) > 0; }));
    EXPECT_EQ(registry_->names(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(log.lines().back(),
              "INFO quorvex: picked up new agent bob from " + shown() + " — reachable now at /mcp?agent=bob");
}

}  // namespace
}  // namespace quorvex
