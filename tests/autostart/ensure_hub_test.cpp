/*
 * Tests ensure_hub, which loads the agents configuration, resolves the agent and listen address,
 * probes the hub's /mcp URL, and then returns that URL, refuses with an error, or starts a hub and
 * probes again until it answers or a wait limit passes. EnsureHubTest writes an agents.toml
 * holding the agents bob and k. It replaces the probe with a ProbeScript that hands back scripted
 * outcomes and records each URL asked for, and it spawns /bin/true recorded in the fixture's
 * started_, so TearDown can collect it. A log observer keeps autostart events as "LEVEL message"
 * strings. Further tests cover parsing of the start-wait variable, a real probe against a loopback
 * server, and bot locks held by other pollers.
 */
#include "autostart/ensure_hub.hpp"

#include <mutex>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autostart/hub_log.hpp"
#include "autostart_fixture.hpp"
#include "config/load.hpp"
#include "hub_link/hub_url.hpp"
#include "logging/log.hpp"
#include "registry/bot_lock.hpp"
#include "support/async.hpp"
#include "support/loopback_server.hpp"
#include "support/other_pollers.hpp"

namespace quorvex::autostart {
namespace {

namespace asio = boost::asio;
using hub_front::HubStatus;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Probe outcomes in order (the last one repeats), and the URLs probed.
struct ProbeScript {
    // One entry per probe call; once calls outrun the list, the last entry answers every further
    // call.
    std::vector<HubProbe> outcomes;
    Strings urls;
};

asio::awaitable<HubProbe> scripted_probe(std::shared_ptr<ProbeScript> script, std::string url) {
    script->urls.push_back(std::move(url));
    // The index is the call count minus one, capped at the last outcome. With three outcomes, call
    // 1 reads index 0 and call 5 reads index 2. The push above makes the count at least 1.
    const std::size_t n = std::min(script->urls.size(), script->outcomes.size()) - 1;
    co_return script->outcomes[n];
}

// Only the version is set; clients, idle_after and idle_for stay empty.
HubProbe running(std::string version) { return HubProbe::Running{HubStatus{std::move(version), {}, {}, {}}}; }

class EnsureHubTest : public testing::AutostartFixture {
protected:
    void SetUp() override {
        AutostartFixture::SetUp();
        set("XDG_CONFIG_HOME", (root() / "xdg").string());
    }

    void configure(std::string_view server = "") {
        write(root() / "agents.toml", fmt::format("{}\n[[agents]]\nname = \"bob\"\ntoken = \"1:x\"\n\n"
                                                  "[[agents]]\nname = \"k\"\ntoken = \"2:y\"\n",
                                                  server));
    }

    // Each call makes a fresh script, so script_->urls holds only this call's probes. The default
    // program /bin/true lets a start succeed at once without running a real hub, and the whole
    // call is driven on ctx_ for at most 10 s.
    Result<std::string> ensure(std::string agent, std::vector<HubProbe> outcomes,
                               std::chrono::milliseconds wait_limit = 5s,
                               std::optional<fs::path> program = fs::path("/bin/true")) {
        script_ = std::make_shared<ProbeScript>(ProbeScript{std::move(outcomes), {}});
        EnsureHubOptions options;
        options.wait_limit = wait_limit;
        // The lambda holds its own shared_ptr, so the script it probes does not depend on script_
        // being left unchanged.
        options.probe = [script = script_](std::string url) { return scripted_probe(script, std::move(url)); };
        options.spawn.program = std::move(program);
        // Every spawn is recorded here, so the fixture's TearDown can wait for it to end.
        options.spawn.started = &started_;
        return testing::run_with_deadline(ctx_, ensure_hub(fs::path("agents.toml"), agent, std::move(options)), 10s);
    }

    // The autostart events logged, as "LEVEL message".
    Strings events() {
        // The observer appends under the same mutex, so the copy returned is a consistent
        // snapshot.
        std::scoped_lock lock{mutex_};
        return events_;
    }

    asio::io_context ctx_;
    std::shared_ptr<ProbeScript> script_;

private:
    std::mutex mutex_;
    Strings events_;
    // guard_ is declared after mutex_ and events_, so the observer is registered only after they
    // exist and removed before they are destroyed.
    log::ObserverGuard guard_{[this](const log::Event& e) {
        if (e.target != "quorvex::autostart") return;
        std::scoped_lock lock{mutex_};
        // Any level other than warn is written as INFO.
        events_.push_back(fmt::format("{} {}", e.level == log::Level::warn ? "WARN" : "INFO", e.message));
    }};
};

// Both errors happen before any probe: no URL is recorded and nothing is started. configure
// rewrites agents.toml for each case.
TEST_F(EnsureHubTest, ErrorsBeforeAnyProbe) {
    const struct {
        std::string_view name;
        std::string_view server;
        std::string agent;
        Strings error;
    } cases[] = {
        {"a host name as http_addr",
         "[server]\nhttp_addr = \"localhost:8787\"\n",
         "bob",
         {"\"localhost:8787\" is not a valid listen address (host:port)", "invalid socket address syntax"}},
        {"an agent that is not configured",
         "",
         "alice",
         {"no agent named \"alice\" is configured. Available: [bob, k]. Add it to config file agents.toml."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.server);
        auto url = ensure(c.agent, {HubProbe::NotRunning{}});
        ASSERT_FALSE(url.has_value());
        // chain lists the error and then its causes, outermost first. The bad address gives two
        // entries, and the unknown agent gives one that names the agents that are configured.
        EXPECT_EQ(url.error().chain(), c.error);
        EXPECT_EQ(script_->urls, Strings{});
    }
    // A reap of 0 means no started process is outstanding, so neither case spawned anything.
    EXPECT_EQ(started_.reap(), 0u);
}

// configure is not called, so agents.toml does not exist, and only the outer context of the error
// is compared.
TEST_F(EnsureHubTest, AConfigurationThatDoesNotLoadEndsItUnchanged) {
    auto url = ensure("bob", {HubProbe::NotRunning{}});
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().text(), "reading config file agents.toml");
    EXPECT_EQ(script_->urls, Strings{});
}

// An answer that is not a hub ends the call on the first probe. No hub log is created, nothing is
// started and nothing is logged.
TEST_F(EnsureHubTest, SomethingElseOnThePortStartsNothing) {
    configure();
    auto url = ensure("bob", {HubProbe::NotAHub{}});
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().chain(),
              Strings{"something that is not a quorvex hub is listening on 127.0.0.1:8787. Free that port, or set a "
                      "different one under [server] http_addr in config file agents.toml."});
    EXPECT_EQ(script_->urls, Strings{"http://127.0.0.1:8787/mcp"});
    EXPECT_FALSE(fs::exists(root() / "xdg" / "quorvex" / "hub.log"));
    EXPECT_EQ(started_.reap(), 0u);
    EXPECT_EQ(events(), Strings{});
}

// The version comparison is exact text: "0.5.00" and "unknown" warn as well as an older number,
// and the warning always comes before the info line. The agent is asked for as Bob while
// configured as bob, and it still resolves. Events pile up across cases, so only those after
// `before` are compared.
TEST_F(EnsureHubTest, ARunningHubIsUsedWhateverItsVersion) {
    const struct {
        std::string version;
        Strings events;
    } cases[] = {
        {"0.5.0", {"INFO using the hub already running at 127.0.0.1:8787"}},
        {"0.4.2",
         {"WARN the hub at 127.0.0.1:8787 is running 0.4.2 but this is 0.5.0. It keeps serving the older code until it "
          "is restarted \u2014 close every agent, then start one again.",
          "INFO using the hub already running at 127.0.0.1:8787"}},
        {"unknown",
         {"WARN the hub at 127.0.0.1:8787 is running unknown but this is 0.5.0. It keeps serving the older code until "
          "it is restarted \u2014 close every agent, then start one again.",
          "INFO using the hub already running at 127.0.0.1:8787"}},
        {"0.5.00",
         {"WARN the hub at 127.0.0.1:8787 is running 0.5.00 but this is 0.5.0. It keeps serving the older code until "
          "it is restarted \u2014 close every agent, then start one again.",
          "INFO using the hub already running at 127.0.0.1:8787"}},
    };
    configure();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto before = events().size();
        auto url = ensure("Bob", {running(c.version)});
        ASSERT_TRUE(url.has_value()) << url.error().joined();
        EXPECT_EQ(*url, "http://127.0.0.1:8787/mcp");
        // The returned URL carries no agent; with_agent_query adds it as the agent query
        // parameter.
        EXPECT_EQ(hub_link::with_agent_query(*url, "Bob"), "http://127.0.0.1:8787/mcp?agent=Bob");
        const auto all = events();
        EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.events);
    }
    EXPECT_EQ(started_.reap(), 0u);
}

// An IPv6 host is written in brackets both in the returned URL and in the probed URL.
TEST_F(EnsureHubTest, AnIpv6AddressGivesABracketedHubUrl) {
    configure("[server]\nhttp_addr = \"[::1]:9000\"\n");
    auto url = ensure("k", {running("0.5.0")});
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, "http://[::1]:9000/mcp");
    EXPECT_EQ(script_->urls, Strings{"http://[::1]:9000/mcp"});
}

// The first NotRunning triggers the start. During the wait, a NotAHub answer does not end it; only
// the Running answer at the sixth probe does. A hub this call started gets no version warning,
// even at 0.4.2.
TEST_F(EnsureHubTest, StartsAHubAndWaitsUntilItAnswers) {
    configure();
    const auto log = root() / "xdg" / "quorvex" / "hub.log";
    const auto start = std::chrono::steady_clock::now();
    auto url = ensure("bob", {HubProbe::NotRunning{}, HubProbe::NotRunning{}, HubProbe::NotAHub{},
                              HubProbe::NotRunning{}, HubProbe::NotRunning{}, running("0.4.2")});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(url.has_value()) << url.error().joined();
    EXPECT_EQ(*url, "http://127.0.0.1:8787/mcp");
    // The first probe, then five during the wait: four pauses of 100 ms.
    EXPECT_EQ(script_->urls.size(), 6u);
    // Four pauses of 100 ms set the lower bound: 4 × 100 ms = 400 ms.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(events(), (Strings{"INFO no hub running; starting one at 127.0.0.1:8787 (log: " + log.string() + ")",
                                 "INFO hub is up at 127.0.0.1:8787"}));
    EXPECT_TRUE(fs::exists(log));
}

// With a 300 ms limit and 100 ms pauses, the first probe plus about two to four during the wait
// gives 3 to 5 URLs. The range leaves room for timing.
TEST_F(EnsureHubTest, AStartedHubThatNeverAnswersEndsWithTheWaitLimit) {
    configure();
    const auto log = root() / "xdg" / "quorvex" / "hub.log";
    auto url = ensure("bob", {HubProbe::NotRunning{}}, 300ms);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().chain(),
              Strings{"started a hub but nothing is listening on 127.0.0.1:8787 after 300ms. Its output is in " +
                      log.string() +
                      " \u2014 the usual cause is a bad bot token or the port being held by an unrelated process."});
    EXPECT_GE(script_->urls.size(), 3u);
    EXPECT_LE(script_->urls.size(), 5u);
}

// hub_start_wait reads the variable named by HUB_START_WAIT_TEST_VARIABLE. It takes a decimal
// count of milliseconds from 1 to 3600000, with an optional leading +. Unset, empty, zero,
// negative, fractional, suffixed, space-led or overflowing text all give the 20 s default, and so
// does 3600001.
TEST_F(EnsureHubTest, OnlyAWholePositiveNumberOfMillisecondsShortensTheStartWait) {
    const std::pair<std::optional<std::string>, std::chrono::milliseconds> cases[] = {
        {std::nullopt, 20s}, {"", 20s},        {"1500", 1500ms},  {"1", 1ms},     {"0", 20s},
        {"-5", 20s},         {"1.5", 20s},     {"15s", 20s},      {" 1500", 20s}, {"99999999999999999999", 20s},
        {"3600000", 3600s},  {"3600001", 20s}, {"+1500", 1500ms},  // the one decimal reader takes a leading +
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        testing::ScopedEnv env{{{HUB_START_WAIT_TEST_VARIABLE, value}}};
        EXPECT_EQ(hub_start_wait(), expected);
    }
}

// The spawn error is wrapped with the log path, and no waiting probe follows the failed start:
// only one URL is recorded.
TEST_F(EnsureHubTest, AHubThatCannotBeStartedEndsWithTheStartError) {
    configure();
    const auto log = root() / "xdg" / "quorvex" / "hub.log";
    auto url = ensure("bob", {HubProbe::NotRunning{}}, 5s, root() / "missing-program");
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().chain(),
              (Strings{"starting the hub (" + log.string() + ")", "No such file or directory (os error 2)"}));
    EXPECT_EQ(script_->urls.size(), 1u);
}

// This overload uses the real probe. The configured address points at the loopback server, which
// sees exactly one request, to /health rather than /mcp, so the hub answering on the first probe
// means nothing is started.
TEST_F(EnsureHubTest, ProbesTheConfiguredAddressForReal) {
    testing::LoopbackServer hub{ctx_.get_executor(), [](const testing::ReceivedRequest&) {
                                    return testing::ScriptedReply{.body = "quorvex 0.5.0 agents=[bob, k] clients=1"};
                                }};
    configure(fmt::format("[server]\nhttp_addr = \"127.0.0.1:{}\"\n", hub.port()));
    auto url = testing::run_with_deadline(ctx_, ensure_hub(fs::path("agents.toml"), std::string("Bob"), started_), 10s);
    ASSERT_TRUE(url.has_value()) << url.error().joined();
    EXPECT_EQ(*url, fmt::format("http://127.0.0.1:{}/mcp", hub.port()));
    EXPECT_EQ(hub_link::with_agent_query(*url, "Bob"), fmt::format("http://127.0.0.1:{}/mcp?agent=Bob", hub.port()));
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].target, "/health");
    hub.stop();
}

// Agent k with the token that configure writes; the optional fields are left empty.
AgentConfig configured_k() {
    return AgentConfig{*AgentId::parse("k"), "2:y", std::nullopt, std::nullopt, std::nullopt};
}

// The request is for bob, yet a lock on k's bot held by another poller still blocks the start, so
// the bots of every configured agent are checked after the first probe. The probe runs once and
// nothing is logged.
TEST_F(EnsureHubTest, ABotPolledByAnotherProcessIsReportedAndNoHubStarts) {
    configure();
    for (const auto& other : testing::other_pollers()) {
        SCOPED_TRACE(other.name);
        BotLocks holder{bot_lock_dir(), other.holder};
        ASSERT_TRUE(holder.take(configured_k()));
        auto url = ensure("bob", {HubProbe::NotRunning{}});
        ASSERT_FALSE(url.has_value());
        EXPECT_EQ(url.error().chain(), (Strings{"not starting a hub at 127.0.0.1:8787", other.refusal("k")}));
        EXPECT_EQ(script_->urls.size(), 1u);
        EXPECT_EQ(started_.reap(), 0u);
    }
    EXPECT_EQ(events(), Strings{});
}

TEST_F(EnsureHubTest, AHubEndingOnTheSameAddressLetsTheStartGoOn) {
    // It has closed its listener (nothing answers there) and gives its bots to the next hub there.
    configure();
    // The holder's hub_addr is the very address being started, so its lock does not count as a
    // refusal.
    BotLocks ending{bot_lock_dir(), BotPoller{.pid = 4242, .hub_addr = "127.0.0.1:8787"}};
    ASSERT_TRUE(ending.take(configured_k()));
    auto url = ensure("bob", {HubProbe::NotRunning{}, running("0.5.0")});
    ASSERT_TRUE(url.has_value()) << url.error().joined();
    EXPECT_EQ(*url, "http://127.0.0.1:8787/mcp");
}

// Nothing answers; the second probe (the first of the wait) takes k's bot in `locks` first.
asio::awaitable<HubProbe> taking_probe(std::shared_ptr<int> probes, BotLocks* locks) {
    // The second call is the first probe after the spawn, so the lock is taken only after
    // ensure_hub has checked the locks.
    if (++*probes == 2) {
        EXPECT_TRUE(locks->take(configured_k()));
    }
    co_return HubProbe::NotRunning{};
}

TEST_F(EnsureHubTest, AStartedHubRefusedItsBotsEndsTheWaitWithThatRefusal) {
    // Another start takes the bot after this bridge looked: the hub this bridge started ends
    // at the refusal, and the bridge says why at once instead of waiting out its limit.
    configure();
    // One kind of other poller is enough for this case.
    const auto elsewhere = testing::other_pollers().front();
    BotLocks other{bot_lock_dir(), elsewhere.holder};
    auto probes = std::make_shared<int>(0);
    EnsureHubOptions options;
    options.wait_limit = 5s;
    // The URL is ignored. `other` lives in this frame until run_with_deadline returns, so the raw
    // pointer stays valid for every probe.
    options.probe = [probes, locks = &other](std::string) { return taking_probe(probes, locks); };
    options.spawn.program = fs::path("/bin/true");
    options.spawn.started = &started_;
    const auto begun = std::chrono::steady_clock::now();
    auto url = testing::run_with_deadline(ctx_, ensure_hub(fs::path("agents.toml"), "bob", std::move(options)), 10s);
    // Under 3 s against a 5 s limit shows that the refusal ends the wait early.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().chain(), (Strings{"the hub started at 127.0.0.1:8787 ended", elsewhere.refusal("k")}));
}

}  // namespace
}  // namespace quorvex::autostart
