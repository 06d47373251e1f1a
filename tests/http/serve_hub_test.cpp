/*
 * Tests the hub's serving side: the lines logged when it starts listening, the warning for a
 * listener outside loopback, and the error when the listener's address can't be read. It also
 * tests the health line served at /health, which a bridge's probe parses back. The HubFront tests
 * start a real hub whose agents are alice and bob, while the others call the functions directly
 * and capture logs with LogRecorder.
 */
#include "http/serve_hub.hpp"

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "autostart/probe.hpp"
#include "http/handlers.hpp"
#include "http/hub_front.hpp"
#include "log.hpp"
#include "support/async.hpp"

namespace quorvex::testing::hub_front {
namespace {

using namespace std::chrono_literals;

// All three lines are info on the quorvex::http target. The first names the shared /mcp endpoint
// and the agents, then each agent gets a line with its path URL and the query-string form.
TEST_F(HubFront, ListeningLines) {
    LogRecorder recorder;
    start();
    const std::string at = fmt::format("127.0.0.1:{}", port_);
    std::vector<std::string> lines;
    for (const auto& e : recorder.events()) {
        EXPECT_EQ(e.target, "quorvex::http");
        EXPECT_EQ(e.level, log::Level::info);  // a loopback address: no warning
        lines.push_back(e.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         fmt::format("MCP hub listening on http://{}/mcp — agents: [alice, bob]", at),
                         fmt::format("  http://{0}/mcp/alice   (or http://{0}/mcp?agent=alice)", at),
                         fmt::format("  http://{0}/mcp/bob   (or http://{0}/mcp?agent=bob)", at),
                     }));
}

// An IPv6 address is bracketed in each URL; the middle line, for alice, has the same form.
TEST_F(HubFront, ListeningLinesOnIPv6Loopback) {
    LogRecorder recorder;
    start({}, "::1");
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].message, fmt::format("MCP hub listening on http://[::1]:{}/mcp — agents: [alice, bob]", port_));
    EXPECT_EQ(events[2].message, fmt::format("  http://[::1]:{0}/mcp/bob   (or http://[::1]:{0}/mcp?agent=bob)", port_));
}

// A default-constructed acceptor has no open socket, so reading its local address fails before
// serving starts. serve_hub then returns an error whose chain lists the context first, then the
// system error.
TEST(ServeHub, AnUnreadableListenerAddressEndsIt) {
    boost::asio::io_context io;
    auto hub = std::make_shared<telegram::Hub>();
    auto registry = Registry::create(agents_config({"alice"}, std::nullopt), hub, net::HttpClient::create(io.get_executor()));
    boost::asio::ip::tcp::acceptor closed{io};
    const auto served = run_with_deadline(io, http::serve_hub(std::move(closed), registry, hub));
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().chain(),
              (std::vector<std::string>{"reading the listener's address", "Bad file descriptor (os error 9)"}));
}

TEST(ServeHub, WarnsOfAnAddressBeyondLoopback) {
    struct Case {
        std::string address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},       {"127.255.255.254", true}, {"127.0.0.53", true},
        {"::1", true},             {"::ffff:127.0.0.1", true}, {"::ffff:127.9.9.9", true},
        {"0.0.0.0", false},        {"10.0.0.1", false},        {"192.168.1.20", false},
        {"128.0.0.1", false},      {"::", false},              {"::ffff:10.0.0.1", false},
        {"::2", false},            {"fe80::1", false},         {"::127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto address = boost::asio::ip::make_address(c.address);
        EXPECT_EQ(http::is_loopback_address(address), c.loopback);
        LogRecorder recorder;
        http::warn_unless_loopback({address, 9000});
        const auto events = recorder.events();
        if (c.loopback) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, log::Level::warn);
        EXPECT_EQ(events[0].target, "quorvex::http");
        const std::string shown = address.is_v6() ? "[" + c.address + "]:9000" : c.address + ":9000";
        EXPECT_EQ(events[0].message, "listening on " + shown +
                                         " — not a loopback address: the hub has no login, so anyone who can reach "
                                         "this address can act as every agent");
    }
}

// The line gives agents, client count, the idle limit and whole seconds idle, truncated so 37.9 s
// shows 37. It shows "-" when there is no limit or the hub is not idle. An idle start later than
// now shows 0 rather than a negative value.
TEST(HealthLine, Fields) {
    using telegram::IdleState;
    const auto now = std::chrono::steady_clock::now();
    // Builds an idle state whose limit is after counts of idle_after's duration type, with an
    // optional time at which idleness began.
    const auto idle = [](std::uint64_t after, std::optional<std::chrono::steady_clock::time_point> since) {
        IdleState state;
        state.idle_after = decltype(state.idle_after)(after);
        state.idle_since = since;
        return std::optional<IdleState>(state);
    };
    struct Case {
        std::string_view name;
        std::vector<std::string> agents;
        std::size_t clients;
        std::optional<IdleState> idle;
        std::string line;
    } cases[] = {
        {"no idle limit", {"alice", "bob"}, 0, std::nullopt,
         "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=- idle_for=-\n"},
        {"no idle limit, clients", {"alice", "bob"}, 3, std::nullopt,
         "quorvex 0.5.0 agents=[alice, bob] clients=3 idle_after=- idle_for=-\n"},
        {"limit, not idle", {"alice", "bob"}, 1, idle(600, std::nullopt),
         "quorvex 0.5.0 agents=[alice, bob] clients=1 idle_after=600 idle_for=-\n"},
        {"idle for 37.9 s", {"alice", "bob"}, 0, idle(600, now - 37'900ms),
         "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=600 idle_for=37\n"},
        {"a limit of 0", {"solo"}, 0, idle(0, now),
         "quorvex 0.5.0 agents=[solo] clients=0 idle_after=0 idle_for=0\n"},
        {"a clock showing no progress", {"solo"}, 0, idle(5, now + 2s),
         "quorvex 0.5.0 agents=[solo] clients=0 idle_after=5 idle_for=0\n"},
        {"no agents", {}, 0, std::nullopt, "quorvex 0.5.0 agents=[] clients=0 idle_after=- idle_for=-\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http::health_line(c.agents, c.clients, c.idle, now), c.line);
    }
}

// What the hub serves is what a bridge's probe reads back.
TEST(HealthLine, TheProbeReadsIt) {
    const auto now = std::chrono::steady_clock::now();
    telegram::IdleState idle;
    idle.idle_after = decltype(idle.idle_after)(600);
    idle.idle_since = now - 37s;
    const auto read = autostart::parse_health_line(http::health_line({"alice", "bob"}, 2, idle, now));
    EXPECT_EQ(read, (autostart::HubStatus{"0.5.0", 2u, 600u, 37u}));
    const auto off = autostart::parse_health_line(http::health_line({"alice"}, 0, std::nullopt, now));
    EXPECT_EQ(off, (autostart::HubStatus{"0.5.0", 0u, std::nullopt, std::nullopt}));
}

// The handler reads the hub's idle state as it is at each request.
TEST_F(HubFront, HealthShowsTheIdleState) {
    // with runs the callback on the hub's stored optional. A limit without idle_since shows
    // idle_for=-, and once idle_since is set 37.2 s back, the next request shows 37.
    start();
    hub_->idle().with([](std::optional<telegram::IdleState>& idle) {
        idle = telegram::IdleState{};
        idle->idle_after = decltype(idle->idle_after)(600);
    });
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).body,
              "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=600 idle_for=-\n");
    hub_->idle().with([](std::optional<telegram::IdleState>& idle) {
        idle->idle_since = std::chrono::steady_clock::now() - 37'200ms;
    });
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).body,
              "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=600 idle_for=37\n");
}

}  // namespace
}  // namespace quorvex::testing::hub_front
