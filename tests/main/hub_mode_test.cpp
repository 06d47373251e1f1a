/*
 * Tests hub mode in-process through testing::HubRun. HubRun starts the hub with a configuration
 * file, or none, and with arguments parsed by hub_mode_of, then exposes its log, its result, its
 * listening origin and the fake bot API it talks to. The cases cover how the listen address is
 * chosen, the lines logged on listening, failures at the bind or at a bot lock held elsewhere,
 * waiting for the bots of a hub ending on the same address, the idle limit as /health reports it,
 * agents added while running, and no watcher when the token comes from the environment. The
 * fixture points HOME at a temporary directory with a clean configuration environment. The tests
 * at the end run the built program instead.
 */
#include "main/hub_mode.hpp"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/add_agent.hpp"
#include "main/hub_run.hpp"
#include "registry/bot_lock.hpp"
#include "support/env.hpp"
#include "support/fifo.hpp"
#include "support/other_pollers.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ALICE;
using testing::BOB;

class HubModeTest : public ::testing::Test {
protected:
    HubModeTest() {
        // Built in the body because the settings need home_'s path; env_ is declared after home_,
        // so the environment is restored before the directory goes.
        auto settings = testing::ScopedEnv::clean_config_environment();
        settings.emplace_back("HOME", home_.path().string());
        env_.emplace(std::move(settings));
    }

    // A configuration file of alice and bob, with `extra` appended.
    fs::path config_file(std::string_view extra = "") {
        // Every call overwrites the same file in home_.
        const fs::path file = home_ / "agents.toml";
        // `extra` is written ahead of the agents, so a [server] table in it comes before the
        // [[agents]] entries.
        testing::write_file(file, std::string(extra) + testing::agent_toml(ALICE) + testing::agent_toml(BOB));
        return file;
    }
    // The only line logged when a start fails.
    std::string loaded_line(const fs::path& file) const { return "INFO quorvex: loaded config file " + file.string(); }

    testing::TempDir home_;
    std::optional<testing::ScopedEnv> env_;
};

TEST_F(HubModeTest, ListenAddressRules) {
    struct Case {
        std::string_view name;
        std::string server_table;  // the file's [server] table, if any
        std::vector<std::string> args;
        std::string host;   // listened on, when it starts
        std::string error;  // the report, when it fails
    } cases[] = {
        {"the default yields to http_addr", "[server]\nhttp_addr = \"[::1]:0\"\n", {"--hub"}, "[::1]", ""},
        {"a typed-out default yields too",
         "[server]\nhttp_addr = \"[::1]:0\"\n",
         {"--hub", "127.0.0.1:8787"},
         "[::1]",
         ""},
        {"another address wins over http_addr",
         "[server]\nhttp_addr = \"[::1]:0\"\n",
         {"--hub", "127.0.0.1:0"},
         "127.0.0.1",
         ""},
        {"an empty http_addr",
         "[server]\nhttp_addr = \"\"\n",
         {"--hub"},
         "",
         "\"\" is not a valid listen address (host:port)\n\nCaused by:\n    invalid socket address syntax"},
        {"a host name",
         "",
         {"--hub", "localhost:8787"},
         "",
         "\"localhost:8787\" is not a valid listen address (host:port)\n\nCaused by:\n    invalid socket address "
         "syntax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = config_file(c.server_table);
        testing::HubRun hub;
        hub.start(file, testing::hub_mode_of(c.args));
        if (c.error.empty()) {
            // listening() gives host:port as bound.
            const auto origin = hub.listening();
            ASSERT_TRUE(origin);
            // rfind keeps the brackets and colons of [::1] in the host part.
            EXPECT_EQ(origin->substr(0, origin->rfind(':')), c.host);
            // Port 0 was asked for; the port shown is the bound one, never 0.
            EXPECT_NE(origin->substr(origin->rfind(':') + 1), "0");
            continue;
        }
        ASSERT_TRUE(hub.run_until([&] { return hub.result().has_value(); }));
        ASSERT_FALSE(*hub.result());
        EXPECT_EQ(hub.result()->error().report(), c.error);
        // Running on a little after the failure shows that nothing more is logged and no bot is
        // contacted.
        hub.run_for(100ms);
        EXPECT_EQ(hub.log().lines(), std::vector<std::string>{loaded_line(file)});
        EXPECT_TRUE(hub.fake().calls().empty());
    }
}

TEST_F(HubModeTest, ListeningLinesShowTheBoundPortAndEveryAgentInOrder) {
    // One IPv4 and one IPv6 loopback address, each with a system-chosen port.
    for (std::string addr : {"127.0.0.1:0", "[::1]:0"}) {
        SCOPED_TRACE(addr);
        const auto file = config_file();
        testing::HubRun hub;
        hub.start(file, testing::hub_mode_of({"--hub", addr}));
        const auto origin = hub.listening();
        ASSERT_TRUE(origin);
        // The loaded line, the listening line, and one line for each agent, in file order.
        ASSERT_TRUE(hub.run_until([&] { return hub.log().events().size() >= 4; }));
        const auto lines = hub.log().lines();
        const std::vector<std::string> expected{
            loaded_line(file),
            "INFO quorvex::http: MCP hub listening on http://" + *origin + "/mcp — agents: [alice, bob]",
            "INFO quorvex::http:   http://" + *origin + "/mcp/alice   (or http://" + *origin + "/mcp?agent=alice)",
            "INFO quorvex::http:   http://" + *origin + "/mcp/bob   (or http://" + *origin + "/mcp?agent=bob)",
        };
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
        // Both bots are polled, and each endpoint acts as its own agent.
        ASSERT_TRUE(hub.run_until([&] {
            return testing::calls_as(hub.fake(), "getUpdates", ALICE) > 0 &&
                   testing::calls_as(hub.fake(), "getUpdates", BOB) > 0;
        }));
        // The path endpoint for alice answers as bot 101.
        EXPECT_EQ(hub.call_tool("http://" + *origin + "/mcp/alice", "whoami"),
                  R"({"id":101,"username":"bot101","first_name":"bot101"})");
        // The query form reaches bob's bot, 102.
        EXPECT_EQ(hub.call_tool("http://" + *origin + "/mcp?agent=bob", "whoami"),
                  R"({"id":102,"username":"bot102","first_name":"bot102"})");
    }
}

TEST_F(HubModeTest, ATakenAddressFailsBeforeAnyBotIsPolled) {
    boost::asio::io_context other;
    // Bound on an io_context that never runs, so the port stays taken until the test ends.
    boost::asio::ip::tcp::acceptor taken{other, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    const std::string addr = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    const auto file = config_file();
    testing::HubRun hub;
    hub.start(file, testing::hub_mode_of({"--hub", addr}));
    // The hub ends on its own with an error; nothing is polled, and nothing is logged past the
    // load.
    ASSERT_TRUE(hub.run_until([&] { return hub.result().has_value(); }));
    ASSERT_FALSE(*hub.result());
    EXPECT_EQ(hub.result()->error().report(),
              "binding " + addr + "\n\nCaused by:\n    Address already in use (os error 98)");
    hub.run_for(100ms);
    EXPECT_TRUE(hub.fake().calls().empty());
    EXPECT_EQ(hub.log().lines(), std::vector<std::string>{loaded_line(file)});
}

AgentConfig agent_of(const testing::TestBot& bot) {
    // Only name and token are set; the other three settings are left empty.
    return AgentConfig{*AgentId::parse(bot.name), bot.token, std::nullopt, std::nullopt, std::nullopt};
}

TEST_F(HubModeTest, ABotPolledByAnotherProcessRefusesTheStartBeforeAnyBotIsPolled) {
    const auto file = config_file();
    // Each identity of another poller brings its own refusal text.
    for (const auto& other : testing::other_pollers()) {
        SCOPED_TRACE(other.name);
        // Kept in the lock directory the hub uses; destroyed at the end of each pass, so each case
        // meets only its own lock.
        BotLocks holder{bot_lock_dir(), other.holder};
        // Only bob's bot is taken, yet the start is refused before alice's bot is polled either.
        ASSERT_TRUE(holder.take(agent_of(BOB)));
        testing::HubRun hub;
        hub.start(file, testing::hub_mode_of({"--hub", "127.0.0.1:0"}));
        ASSERT_TRUE(hub.run_until([&] { return hub.result().has_value(); }));
        ASSERT_FALSE(*hub.result());
        EXPECT_EQ(hub.result()->error().report(), other.refusal("bob"));
        hub.run_for(100ms);
        EXPECT_TRUE(hub.fake().calls().empty());
        EXPECT_EQ(hub.log().lines(), std::vector<std::string>{loaded_line(file)});
    }
}

TEST_F(HubModeTest, TheBotsOfAHubEndingOnTheSameAddressAreWaitedFor) {
    // That hub has let the address go (this one bound it) and is ending: its bots come free soon.
    boost::asio::io_context other;
    // An optional, so the acceptor can be closed before the hub binds.
    std::optional<boost::asio::ip::tcp::acceptor> freed{
        std::in_place, other, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0}};
    const std::string addr = "127.0.0.1:" + std::to_string(freed->local_endpoint().port());
    // Closing it frees the address, as a hub that has begun ending would.
    freed.reset();
    // A lock note with another pid and this same address: the hub waits on it instead of refusing.
    auto ending = std::make_unique<BotLocks>(bot_lock_dir(), BotPoller{.pid = 4242, .hub_addr = addr});
    ASSERT_TRUE(ending->take(agent_of(ALICE)));

    testing::HubRun hub;
    hub.start(config_file(), testing::hub_mode_of({"--hub", addr}));
    // After 400 ms the hub has neither failed nor polled, because it is waiting for alice's lock.
    hub.run_for(400ms);
    EXPECT_FALSE(hub.result().has_value());
    EXPECT_TRUE(hub.fake().calls().empty());
    // Releasing the lock lets the start go on.
    ending.reset();
    const auto origin = hub.listening();
    // The hub binds exactly the address it waited for.
    ASSERT_EQ(origin, addr);
    ASSERT_TRUE(hub.run_until([&] { return testing::calls_as(hub.fake(), "getUpdates", ALICE) > 0; }));
    // The running hub's note names it now.
    EXPECT_EQ(bot_poller(bot_lock_dir(), ALICE.token), BotPoller::this_process(addr));
}

TEST_F(HubModeTest, IdleLimitRule) {
    struct Case {
        std::string_view name;
        std::string file_limit;
        std::vector<std::string> args;
        std::string health;
    } cases[] = {
        {"--idle-shutdown beats the file",
         "idle_shutdown_secs = 600\n",
         {"--hub", "127.0.0.1:0", "--idle-shutdown", "300"},
         "idle_after=300"},
        {"the file's limit", "idle_shutdown_secs = 600\n", {"--hub", "127.0.0.1:0"}, "idle_after=600"},
        {"neither: no idle watcher", "", {"--hub", "127.0.0.1:0"}, "idle_after=-"},
        {"0 is a limit", "", {"--hub", "127.0.0.1:0", "--idle-shutdown", "0"}, "idle_after=0"},
        {"the longest limit shows as given",
         "",
         {"--hub", "127.0.0.1:0", "--idle-shutdown", "18446744073709551615"},
         "idle_after=18446744073709551615"},
    };
    // Per the cases, --idle-shutdown wins over the file's idle_shutdown_secs; with neither,
    // /health shows idle_after=-; 0 is kept as a limit; and the largest 64-bit value, 2^64 − 1, is
    // shown unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit goes under a [server] header; without one the file holds agents only.
        const auto file = config_file(c.file_limit.empty() ? "" : "[server]\n" + c.file_limit);
        testing::HubRun hub;
        hub.start(file, testing::hub_mode_of(c.args));
        const auto origin = hub.listening();
        ASSERT_TRUE(origin);
        // The idle watcher sets its state when it first runs (later on a loaded machine).
        const std::string expected = "quorvex 0.5.0 agents=[alice, bob] clients=0 " + c.health + " idle_for=-\n";
        std::string body;
        // Up to 100 tries 20 ms apart, about 2 s, since the body matches only once the idle
        // watcher has run.
        for (int i = 0; i < 100 && body != expected; ++i) {
            hub.run_for(20ms);
            auto health = hub.send(net::Request::get("http://" + *origin + "/health"));
            // Each request must succeed; only the body may lag.
            ASSERT_TRUE(health);
            body = health->body;
        }
        EXPECT_EQ(body, expected);
    }
}

TEST_F(HubModeTest, AnAgentAddedWhileRunningIsServedThroughTheRoutingEndpoint) {
    const fs::path file = home_ / "agents.toml";
    // One agent only, so a bare /mcp answers as alice.
    testing::write_file(file, testing::agent_toml(ALICE));
    testing::HubRun hub;
    hub.start(file, testing::hub_mode_of({"--hub", "127.0.0.1:0"}));
    const auto origin = hub.listening();
    ASSERT_TRUE(origin);
    const std::string base = "http://" + *origin;
    EXPECT_EQ(hub.call_tool(base + "/mcp", "whoami"), R"({"id":101,"username":"bot101","first_name":"bot101"})");

    // add_agent writes bob into the file the running hub watches.
    auto added = add_agent(file, BOB.name, BOB.token, std::nullopt, std::nullopt);
    ASSERT_TRUE(added);
    // A modification within the clock's granularity must still be seen.
    fs::last_write_time(file, fs::last_write_time(file) + 1s);
    // Bob's first poll shows the watcher picked him up.
    ASSERT_TRUE(hub.run_until([&] { return testing::calls_as(hub.fake(), "getUpdates", BOB) > 0; }));
    EXPECT_TRUE(
        hub.log().contains("picked up new agent bob from " + file.string() + " — reachable now at /mcp?agent=bob"));

    EXPECT_EQ(hub.call_tool(base + "/mcp?agent=bob", "whoami"),
              R"({"id":102,"username":"bot102","first_name":"bot102"})");
    // Two agents and no primary now: a request that names none is refused; /mcp/bob, which has
    // no endpoint of its own and reaches the routing one, names bob.
    const std::string refused = "error: no agent selected. Connect to /mcp/<agent> or /mcp?agent=<name>, where "
                                "<name> is one of [alice, bob].";
    // call_tool returns a refusal as its text with an "error: " prefix.
    EXPECT_EQ(hub.call_tool(base + "/mcp", "whoami"), refused);
    EXPECT_EQ(hub.call_tool(base + "/mcp/bob", "whoami"), R"({"id":102,"username":"bot102","first_name":"bot102"})");
}

TEST_F(HubModeTest, AConfigurationFromTheEnvironmentStartsNoWatcher) {
    // A candidate file exists, but the token in the environment is the source.
    const fs::path candidate = home_ / ".config/quorvex/agents.toml";
    // The candidate sits at the default path under HOME.
    fs::create_directories(candidate.parent_path());
    testing::write_file(candidate, testing::agent_toml(BOB));
    testing::ScopedEnv token{{{"TELEGRAM_BOT_TOKEN", ALICE.token}}};
    testing::HubRun hub;
    // With no file given, the hub takes the token from the environment and leaves the candidate
    // unread.
    hub.start(std::nullopt, testing::hub_mode_of({"--hub", "127.0.0.1:0"}));
    ASSERT_TRUE(hub.listening());
    EXPECT_EQ(hub.log().lines().front(), "INFO quorvex: loaded TELEGRAM_BOT_TOKEN");

    testing::write_file(candidate, testing::agent_toml(BOB) + testing::agent_toml(testing::CAROL));
    // Moved 5 s on, a change that any watcher would see.
    fs::last_write_time(candidate, fs::last_write_time(candidate) + 5s);
    hub.run_for(200ms);  // ten watcher intervals
    // Neither agent of the rewritten candidate is polled or announced.
    EXPECT_EQ(testing::calls_as(hub.fake(), "getUpdates", BOB), 0u);
    EXPECT_EQ(testing::calls_as(hub.fake(), "getUpdates", testing::CAROL), 0u);
    for (const auto& line : hub.log().lines()) EXPECT_EQ(line.find("picked up"), std::string::npos) << line;
}

// Hub mode as the built program runs it, up to the point where it would poll.
TEST(HubBinaryTest, TheHubRowOfTheDispatchRunsHubMode) {
    // Two ways of choosing hub mode from outside, each given a host name, which the listen address
    // rules reject.
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {"--hub with an address", {"--hub", "localhost:8787"}, {}},
        {"TELEGRAM_MCP_HTTP_ADDR without a mode option", {}, {"TELEGRAM_MCP_HTTP_ADDR=localhost:8787"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir home;
        // A fresh HOME, a fixed PATH, no colour codes and a token from the environment; each case
        // adds its own variables.
        std::vector<std::string> env{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1",
                                     "TELEGRAM_BOT_TOKEN=123456:AAnot-a-real-token"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        // No time limit is passed here, and the run must still end without timing out.
        const auto result = testing::run_program(QUORVEX_BINARY, c.args, env);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        const std::string report =
            "Error: \"localhost:8787\" is not a valid listen address (host:port)\n\nCaused by:\n    invalid socket "
            "address syntax\n";
        ASSERT_TRUE(result.err.ends_with(report)) << result.err;
        // What comes before the report is the log.
        const std::string log = result.err.substr(0, result.err.size() - report.size());
        EXPECT_TRUE(log.ends_with("Z  INFO quorvex: loaded TELEGRAM_BOT_TOKEN\n")) << log;
        // One newline, so one log line before the failure.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// A hub started on an address already taken: it gets through the chat cache and
// ends at the bind, before any bot is polled.
class HubOnATakenPort : public ::testing::Test {
protected:
    // The error comes last on stderr, after the log, and names the taken address.
    testing::ProcessResult run_hub() {
        const std::vector<std::string> env{"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1",
                                           "TELEGRAM_BOT_TOKEN=1:a"};
        auto result = testing::run_program(QUORVEX_BINARY, {"--hub", address_}, env);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.ends_with("Error: binding " + address_ +
                                         "\n\nCaused by:\n    Address already in use "
                                         "(os error 98)\n"))
            << result.err;
        return result;
    }
    // Mode bits of `path`, or 0 when it cannot be stat'ed.
    static unsigned mode_of(const std::filesystem::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    testing::TempDir home_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor taken_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    // Built from taken_'s port, so it must be declared after taken_.
    std::string address_ = fmt::format("127.0.0.1:{}", taken_.local_endpoint().port());
};

// As in stdio mode: the configuration directory and its missing parents are the user's alone.
TEST_F(HubOnATakenPort, CreatesItsDirectoriesPrivate) {
    // Run only for what it creates under HOME.
    run_hub();
    // Both .config and .config/quorvex must come out with mode 0700.
    EXPECT_EQ(mode_of(home_.path() / ".config"), 0700u);
    EXPECT_EQ(mode_of(home_.path() / ".config/quorvex"), 0700u);
}

TEST_F(HubOnATakenPort, AFifoAtTheChatCacheIsWarnedAboutAndDoesNotHoldTheStart) {
    const auto dir = home_.path() / ".config/quorvex";
    std::filesystem::create_directories(dir);
    // chats.json is a FIFO here, not a regular file.
    testing::ReleasingFifo fifo(dir / "chats.json");
    const auto result = run_hub();
    // The hub warns and goes on to the bind instead of waiting on the FIFO.
    EXPECT_NE(result.err.find(fmt::format(" WARN quorvex::telegram::hub: could not read chat cache {}: it is not a "
                                          "regular file\n",
                                          fifo.path().string())),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace quorvex
