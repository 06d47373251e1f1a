#include "hub_front/serve_hub.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "hub_front/handlers.hpp"
#include "hub_front/hub_front.hpp"
#include "logging/log.hpp"
#include "support/async.hpp"
#include "support/raw_client.hpp"

namespace quorvex::testing::hub_front {
namespace {

using namespace std::chrono_literals;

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

TEST_F(HubFront, ListeningLinesOnIPv6Loopback) {
    LogRecorder recorder;
    start({}, "::1");
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].message, fmt::format("MCP hub listening on http://[::1]:{}/mcp — agents: [alice, bob]", port_));
    EXPECT_EQ(events[2].message,
              fmt::format("  http://[::1]:{0}/mcp/bob   (or http://[::1]:{0}/mcp?agent=bob)", port_));
}

TEST(ServeHub, AnUnreadableListenerAddressEndsIt) {
    boost::asio::io_context io;
    auto hub = std::make_shared<telegram::Hub>();
    auto registry =
        Registry::create(agents_config({"alice"}, std::nullopt), hub, net::HttpClient::create(io.get_executor()));
    boost::asio::ip::tcp::acceptor closed{io};
    const auto served =
        run_with_deadline(io, quorvex::hub_front::serve_hub(std::move(closed), registry,
                                                            std::make_shared<quorvex::hub_front::FrontState>()));
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().chain(),
              (std::vector<std::string>{"reading the listener's address", "Bad file descriptor (os error 9)"}));
}

TEST(ServeHub, WarnsOfAnAddressBeyondLoopback) {
    struct Case {
        std::string address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.0.0.53", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:127.9.9.9", true},
        {"0.0.0.0", false},
        {"10.0.0.1", false},
        {"192.168.1.20", false},
        {"128.0.0.1", false},
        {"::", false},
        {"::ffff:10.0.0.1", false},
        {"::2", false},
        {"fe80::1", false},
        {"::127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto address = boost::asio::ip::make_address(c.address);
        EXPECT_EQ(quorvex::hub_front::is_loopback_address(address), c.loopback);
        LogRecorder recorder;
        quorvex::hub_front::warn_unless_loopback({address, 9000});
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

// The handler reads the hub's idle state as it is at each request.
TEST_F(HubFront, HealthShowsTheIdleState) {
    start();
    front_->idle.with([](std::optional<quorvex::hub_front::IdleState>& idle) {
        idle = quorvex::hub_front::IdleState{};
        idle->idle_after = decltype(idle->idle_after)(600);
    });
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).body,
              "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=600 idle_for=-\n");
    front_->idle.with([](std::optional<quorvex::hub_front::IdleState>& idle) {
        idle->idle_since = std::chrono::steady_clock::now() - 37'200ms;
    });
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).body,
              "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=600 idle_for=37\n");
}

// Requests that must not hurt the hub: slow and endless heads, oversized
// input, bodies refused before they are read, more bodies at once than the
// budget, batches of millions, descriptor exhaustion, foreign Hosts and
// Origins, made-up sessions.

using Clock = std::chrono::steady_clock;

constexpr auto idle_timeout = 600ms;
constexpr auto head_timeout = 300ms;
// Room for 16 MiB under ThreadSanitizer on a loaded machine: at 2 s the chunked
// 16 MiB row was once cut off by it (408) before its last chunk was refused (413).
constexpr auto body_timeout = 4s;
constexpr auto body_rate_grace = 300ms;
// How late a time-out may act on a loaded machine (and under the sanitizers).
constexpr auto slack = 700ms;

quorvex::hub_front::HubServerOptions short_timeouts() {
    quorvex::hub_front::HubServerOptions options;
    options.server.idle_timeout = idle_timeout;
    options.server.head_timeout = head_timeout;
    options.server.body_timeout = body_timeout;
    options.server.body_rate_grace = body_rate_grace;
    options.server.accept_backoff = 50ms;
    return options;  // the production limits: head 64 KiB, body 16 MiB
}

class HostileClients : public HubFront {
protected:
    void SetUp() override {
        HubFront::SetUp();
        start(short_timeouts());
    }
};

std::string health_request(std::string extra = {}) {
    return "GET /health HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

TEST_F(HostileClients, TimeOutsAndLimits) {
    const std::string pad(70 * 1024, 'a');
    const std::string big_chunk(8 * 1024 * 1024, 'b');
    struct Case {
        std::string_view name;
        std::vector<std::string> writes;  // sent one after another
        std::string status_line;          // of the first answer; empty when none comes
        Clock::duration closed_after_at_least;
        Clock::duration closed_after_at_most;
    } cases[] = {
        {"a connection that sends nothing", {}, "", idle_timeout, idle_timeout + slack},
        {"a head that never ends",
         {"GET /health HTTP/1.1\r\nHost: localhost\r\n"},
         "",
         head_timeout,
         head_timeout + slack},
        {"a body that never ends",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc"},
         "HTTP/1.1 408 Request Timeout",
         body_rate_grace,
         body_rate_grace + slack},
        {"a declared body over 16 MiB",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16777217\r\n\r\n"},
         "HTTP/1.1 413 Payload Too Large",
         0ms,
         slack},
        {"a chunk over 16 MiB",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
          "1000001\r\nxyz"},
         "HTTP/1.1 413 Payload Too Large",
         0ms,
         slack},
        {"chunks adding up to over 16 MiB",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
          "800000\r\n" + big_chunk + "\r\n", "800000\r\n" + big_chunk + "\r\n", "1\r\nx\r\n0\r\n\r\n"},
         "HTTP/1.1 413 Payload Too Large",
         0ms,
         body_timeout},
        // A head refused for its route, method, Host or Origin is answered at once: the
        // body it announces is never waited for.
        {"a body for a foreign Host",
         {"POST /mcp/alice HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n"
          "Content-Length: 16777216\r\n\r\n"},
         "HTTP/1.1 403 Forbidden",
         0ms,
         slack},
        {"a chunked body for a foreign Host",
         {"POST /mcp HTTP/1.1\r\nHost: evil.example\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n"},
         "HTTP/1.1 403 Forbidden",
         0ms,
         slack},
        {"a heartbeat body from a foreign Origin",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n"
          "Content-Length: 1000000\r\n\r\n"},
         "HTTP/1.1 403 Forbidden",
         0ms,
         slack},
        {"a disconnect body under a foreign Host",
         {"DELETE /clients/7 HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1000000\r\n\r\n"},
         "HTTP/1.1 403 Forbidden",
         0ms,
         slack},
        {"a body for no route",
         {"POST /nothing HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\n"},
         "HTTP/1.1 404 Not Found",
         0ms,
         slack},
        {"a body for a method the route does not take",
         {"PUT /health HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\n"},
         "HTTP/1.1 405 Method Not Allowed",
         0ms,
         slack},
        {"a body for a method the MCP endpoint does not take",
         {"PUT /mcp/alice HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\n"},
         "HTTP/1.1 405 Method Not Allowed",
         0ms,
         slack},
        {"a head over 64 KiB",
         {health_request("X-Pad: " + pad + "\r\n")},
         "HTTP/1.1 413 Payload Too Large",
         0ms,
         slack},
        {"a request line that is no HTTP", {"GARBAGE\r\n\r\n"}, "HTTP/1.1 400 Bad Request", 0ms, slack},
        {"an answered request, then idle", {health_request()}, "HTTP/1.1 200 OK", idle_timeout, idle_timeout + slack},
        {"an answered request asking to close",
         {health_request("Connection: close\r\n")},
         "HTTP/1.1 200 OK",
         0ms,
         slack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client{port_};
        for (const auto& bytes : c.writes) client.send(bytes);  // the server may stop reading halfway
        const auto outcome =
            client.read_until_closed(std::max<Clock::duration>(idle_timeout + 3 * slack, body_timeout) + slack);
        EXPECT_TRUE(outcome.closed);
        EXPECT_EQ(first_line(outcome.received), c.status_line);
        EXPECT_GE(outcome.after, c.closed_after_at_least - 50ms);
        EXPECT_LE(outcome.after, c.closed_after_at_most);
    }
    EXPECT_TRUE(client_ids().empty());  // no refused heartbeat reached the table
}

// The idle time-out counts from the end of the last answer: requests that keep
// coming keep the connection, however long it lives in all.
TEST_F(HostileClients, RequestsWithinTheIdleTimeOutKeepTheConnection) {
    RawClient client{port_};
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.send(health_request()));
        const auto outcome = client.read_until_seen("idle_for=-\n", slack);
        ASSERT_FALSE(outcome.closed);
        EXPECT_EQ(first_line(outcome.received), "HTTP/1.1 200 OK");
        std::this_thread::sleep_for(idle_timeout / 2);
    }
    EXPECT_GT(Clock::now() - start, idle_timeout + idle_timeout / 2);
    const auto outcome = client.read_until_closed(idle_timeout + 3 * slack);
    EXPECT_TRUE(outcome.closed);
    EXPECT_GE(outcome.after, idle_timeout / 2 - 50ms);
}

TEST_F(HostileClients, InputAtTheLimitsIsServed) {
    const std::string pad(60 * 1024, 'a');
    RawClient client{port_};
    client.send(health_request("X-Pad: " + pad + "\r\n"));
    EXPECT_EQ(first_line(client.read_until_seen("\r\n\r\n", 2s).received), "HTTP/1.1 200 OK");
    const std::string body(16 * 1024 * 1024, 'c');
    const auto reply = send(bhttp::verb::post, "/clients/8/heartbeat", host(), {}, body);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(client_ids(), (std::set<std::uint32_t>{8}));
}

TEST_F(HostileClients, PipelinedAndContinuedRequests) {
    RawClient client{port_};
    client.send(health_request() + health_request("Connection: close\r\n"));
    const auto both = client.read_until_closed(2s);
    EXPECT_TRUE(both.closed);
    EXPECT_EQ(first_line(both.received), "HTTP/1.1 200 OK");
    EXPECT_NE(both.received.find("idle_for=-\nHTTP/1.1 200 OK"), std::string::npos);
    RawClient asking{port_};
    asking.send(
        "POST /clients/9/heartbeat HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(asking.read_until_seen("\r\n\r\n", 2s).received, "HTTP/1.1 100 Continue\r\n\r\n");
    asking.send("hello");
    EXPECT_EQ(first_line(asking.read_until_seen("\r\n\r\n", 2s).received), "HTTP/1.1 200 OK");
    EXPECT_EQ(client_ids(), (std::set<std::uint32_t>{9}));
}

// One byte every 100 ms: the head time-out ends it, and others are served meanwhile.
TEST_F(HostileClients, ASlowClientIsCutOffWhileOthersAreServed) {
    const std::string request = health_request();
    RawClient slow{port_};
    const auto start = Clock::now();
    int served_meanwhile = 0;
    RawClient::Outcome outcome;
    for (std::size_t i = 0; i < request.size() && !outcome.closed; ++i) {
        slow.send(request.substr(i, 1));
        if (send(bhttp::verb::get, "/health", "evil.example").status == 200) ++served_meanwhile;
        outcome = slow.read_until_closed(100ms);
    }
    const auto lasted = Clock::now() - start;
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.received, "");
    EXPECT_GE(lasted, head_timeout);
    EXPECT_LE(lasted, head_timeout + slack);
    EXPECT_GE(served_meanwhile, 2);
}

// A body must keep coming at the minimum rate (64 KiB/s) once the grace has
// passed; one that falls behind is answered 408, one that keeps up is served
// however long it takes in all.
TEST_F(HostileClients, BodiesBelowTheMinimumRateAreCutOff) {
    struct Case {
        std::string_view name;
        std::size_t announced;
        std::size_t burst;  // bytes sent every `every`, until the announced ones are
        Clock::duration first_after;
        Clock::duration every;
        std::string status_line;
    } cases[] = {
        {"a byte every 100 ms", 1024 * 1024, 1, 0ms, 100ms, "HTTP/1.1 408 Request Timeout"},
        {"a pause within the grace, then the whole body", 200 * 1024, 200 * 1024, body_rate_grace / 2, 0ms,
         "HTTP/1.1 200 OK"},
        {"640 KiB/s for longer than the grace", 320 * 1024, 32 * 1024, 0ms, 50ms, "HTTP/1.1 200 OK"},
        {"32 KiB/s after a fast start", 1024 * 1024, 64 * 1024, 0ms, 2s, "HTTP/1.1 408 Request Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client{port_};
        const auto start = Clock::now();
        client.send(fmt::format("POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nContent-Length: {}\r\n\r\n",
                                c.announced));
        std::this_thread::sleep_for(c.first_after);
        RawClient::Outcome outcome;
        for (std::size_t sent = 0; sent < c.announced && !outcome.closed; sent += c.burst) {
            client.send(std::string(std::min(c.burst, c.announced - sent), 'x'));
            outcome = client.read_until_seen("\r\n\r\n", c.every);
            if (!outcome.received.empty()) break;
        }
        if (outcome.received.empty()) outcome = client.read_until_seen("\r\n\r\n", body_timeout);
        EXPECT_EQ(first_line(outcome.received), c.status_line);
        EXPECT_LT(Clock::now() - start, body_timeout + slack);
        EXPECT_EQ(send(bhttp::verb::get, "/health", host()).status, 200u);
    }
}

TEST_F(HostileClients, RefusedRequests) {
    const nlohmann::json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
    const auto random_session = mcp_post("/mcp/alice", host(), ping, "5f0c3d2a9b8e7f6a5f0c3d2a9b8e7f6a");
    EXPECT_EQ(random_session.status, 404u);
    EXPECT_EQ(random_session.body,
              R"({"error":{"code":-32001,"message":"Session not found"},"id":null,"jsonrpc":"2.0"})");
    const auto foreign_host = whoami_at("/mcp/alice", std::string{"evil.example"});
    EXPECT_EQ(foreign_host.status, 403u);
    const auto refused = mcp_post("/mcp", std::string{"evil.example:80"}, ping);
    EXPECT_EQ(refused.body,
              R"({"error":{"code":-32000,"message":"Forbidden: requests addressed to this Host are not accepted"},)"
              R"("id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(send(bhttp::verb::get, "/health", "evil.example").status, 200u);
    const auto foreign_origin = mcp_post("/mcp/alice", host(), ping, {}, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign_origin.status, 403u);
    EXPECT_EQ(foreign_origin.body,
              R"({"error":{"code":-32000,"message":"Forbidden: requests from this Origin are not accepted"},)"
              R"("id":null,"jsonrpc":"2.0"})");
}

// The hub's resident and peak resident size, in bytes.
struct Resident {
    std::size_t now = 0;
    std::size_t peak = 0;
};

Resident resident() {
    Resident r;
    std::ifstream status{"/proc/self/status"};
    for (std::string line; std::getline(status, line);) {
        const auto kib = [&] { return std::stoull(line.substr(line.find_first_of("0123456789"))) * 1024; };
        if (line.starts_with("VmRSS:")) r.now = kib();
        if (line.starts_with("VmHWM:")) r.peak = kib();
    }
    return r;
}

// The peak resident size starts again from the present one (Linux 4.0 and later).
void reset_peak() { std::ofstream{"/proc/self/clear_refs"} << "5"; }

// How long reading and refusing the 4 MB batch may take. The plain build's bound is
// the one that tells a refused batch from one parsed whole; the sanitizers slow the
// read and the scan down: about 0.5-0.9 s under ASan, 2.6-4.2 s under TSan here.
#if defined(__SANITIZE_THREAD__)
constexpr bool plain_allocator = false;  // the sanitizers keep freed memory in quarantine
constexpr auto refused_within = 10s;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool plain_allocator = false;
constexpr auto refused_within = 3s;
#else
constexpr bool plain_allocator = true;
constexpr auto refused_within = 1s;
#endif

// Without a session only a single initialize is taken: a batch of millions of
// members is refused as soon as it is parsed, and the memory it took is given back.
TEST_F(HostileClients, ASessionlessBatchOfMillionsIsRefusedAtOnce) {
    const Headers json = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
    const std::string required =
        R"({"error":{"code":-32000,"message":"Bad Request: Mcp-Session-Id header is required"},"id":null,"jsonrpc":"2.0"})";
    ASSERT_EQ(send(bhttp::verb::post, "/mcp/alice", host(), json, "[0,0]").body, required);
    const auto before = resident();
    reset_peak();
    {
        std::string zeros(4'000'001, ',');
        for (std::size_t i = 1; i < zeros.size(); i += 2) zeros[i] = '0';
        zeros.front() = '[';
        zeros.back() = ']';  // [0,0,...,0]: 2,000,000 members in 4 MB
        const auto start = Clock::now();
        const auto reply = send(bhttp::verb::post, "/mcp/alice", host(), json, std::move(zeros));
        const auto took = Clock::now() - start;
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.body, required);
        EXPECT_LT(took, refused_within);
    }
    const auto after = resident();
    if (plain_allocator) {
        // The body itself is held twice here (by the test's client and by the hub).
        EXPECT_LT(after.peak, before.now + 64 * 1024 * 1024) << "peak " << after.peak << ", before " << before.now;
        EXPECT_LT(after.now, before.now + 16 * 1024 * 1024) << "settled " << after.now << ", before " << before.now;
    }
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).status, 200u);
}

// Bytes of a chunked body that carry no body (a chunk's header line, the trailers)
// are bounded as a head is: a line that never ends is answered 413 once it passes
// the head's limit, and the hub does not hold what was sent of it.
TEST_F(HostileClients, AnEndlessChunkLineIsRefusedWithoutBeingHeld) {
    const struct Case {
        std::string_view name;
        std::string start;  // after the head; then the same byte, without end
    } cases[] = {
        {"a chunk's extension", "1;"},
        {"the trailers", "0\r\nX-Trailer: "},
    };
    // Long lines within the limit, around chunks as large as the body limit allows, are served
    // (and the paths below are warm before the hub's memory is measured).
    // Made before connecting: building 16 MiB can take longer than the head's time-out on a loaded machine.
    const std::string line(60 * 1024, 'a');
    const std::string request =
        "POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
        fmt::format("{:x};", 8 * 1024 * 1024) + line + "\r\n" + std::string(8 * 1024 * 1024, 'c') + "\r\n" +
        fmt::format("{:x}\r\n", 8 * 1024 * 1024 - 1) + std::string(8 * 1024 * 1024 - 1, 'c') + "\r\n" +
        "0\r\nX-Trailer: " + line + "\r\n\r\n";
    RawClient within{port_};
    within.send(request);
    EXPECT_EQ(first_line(within.read_until_seen("\r\n\r\n", 5s).received), "HTTP/1.1 200 OK");
    const std::string piece(64 * 1024, 'a');
    constexpr int pieces = 128;  // 8 MiB, sent well within the grace on loopback
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = resident();
        reset_peak();
        RawClient client{port_};
        client.send("POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    c.start);
        for (int i = 0; i < pieces && client.send(piece); ++i) {
        }
        const auto outcome = client.read_until_seen("\r\n\r\n", 5s);
        EXPECT_EQ(first_line(outcome.received), "HTTP/1.1 413 Payload Too Large");
        const auto after = resident();
        if (plain_allocator) {
            EXPECT_LT(after.peak, before.now + 4 * 1024 * 1024) << "peak " << after.peak << ", before " << before.now;
        }
    }
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).status, 200u);
}

// Lowers the descriptor limit while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { restore(); }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// The descriptor limit under which exactly `room` more descriptors can be
// opened: new ones take the lowest free numbers, and earlier tests leave gaps.
rlim_t limit_with_room_for(int room) {
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.push_back(std::stoi(entry.path().filename().string()));
    std::erase_if(open, [](int fd) { return ::fcntl(fd, F_GETFD) == -1; });  // the listing's own
    std::sort(open.begin(), open.end());
    int free_seen = 0;
    for (int fd = 0;; ++fd)
        if (!std::binary_search(open.begin(), open.end(), fd) && ++free_seen == room)
            return static_cast<rlim_t>(fd) + 1;
}

// Holds every descriptor still free under the current limit while it lives.
class DescriptorFiller {
public:
    DescriptorFiller() {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    }
    ~DescriptorFiller() {
        for (const int fd : held_) ::close(fd);
    }
    DescriptorFiller(const DescriptorFiller&) = delete;
    DescriptorFiller& operator=(const DescriptorFiller&) = delete;

private:
    std::vector<int> held_;
};

std::chrono::microseconds cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

class DescriptorExhaustion : public HubFront {
protected:
    void SetUp() override {
        HubFront::SetUp();
        auto options = short_timeouts();
        // The accepted connections hold their descriptors throughout.
        options.server.idle_timeout = 10s;
        options.server.body_timeout = 10s;
        options.server.body_rate_grace = 10s;
        start(options);
    }
};

std::string unfinished_body() {
    return "POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc";
}

// With every accepted connection in the middle of a request, there is none to
// close for room: the accept loop pauses without spinning.
TEST_F(DescriptorExhaustion, TheAcceptLoopPausesAndRecovers) {
    LogRecorder recorder;
    std::vector<RawClient> clients;
    {
        for (int i = 0; i < 20; ++i) clients.emplace_back();
        DescriptorLimit limit{limit_with_room_for(4)};  // room for four accepted connections, no more
        for (auto& client : clients) {
            ASSERT_TRUE(client.valid());
            ASSERT_TRUE(client.connect(port_));  // the rest wait in the listen queue
            ASSERT_TRUE(client.send(unfinished_body()));
            std::this_thread::sleep_for(5ms);  // its head is read before the next is accepted
        }
        std::this_thread::sleep_for(200ms);
        const auto cpu_before = cpu_time();
        std::this_thread::sleep_for(500ms);
        const auto cpu_used = cpu_time() - cpu_before;
        EXPECT_LT(cpu_used, 150ms) << "the accept loop spins";
        for (auto& client : clients) client.close();
    }
    const auto start = Clock::now();
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).status, 200u);
    EXPECT_LT(Clock::now() - start, 2s);
    std::vector<std::string> warnings;
    for (const auto& e : recorder.events())
        if (e.level == log::Level::warn) warnings.push_back(e.target + ": " + e.message);
    // One warning per run of failures: closing the clients while the limit still holds can
    // start further runs (the queued connections are taken, then descriptors run out again),
    // but never one warning per failed accept.
    ASSERT_FALSE(warnings.empty());
    EXPECT_LT(warnings.size(), clients.size());
    for (const auto& warning : warnings)
        EXPECT_EQ(warning, "quorvex::http: accepting a connection failed, pausing: Too many open files");
}

// A shortage that lasts while connections come and go (each one closed lets a
// queued one in, and the next accept fails again) is said once, not once for
// every run of failures between two accepts.
TEST_F(DescriptorExhaustion, ALastingShortageIsSaidOnce) {
    LogRecorder recorder;
    std::vector<RawClient> clients(12);
    {
        DescriptorLimit limit{limit_with_room_for(4)};
        for (auto& client : clients) {
            ASSERT_TRUE(client.valid());
            ASSERT_TRUE(client.connect(port_));
            ASSERT_TRUE(client.send(unfinished_body()));
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(200ms);
        for (std::size_t i = 0; i < 6; ++i) {
            clients[i].close();
            std::this_thread::sleep_for(150ms);
        }
        for (auto& client : clients) client.close();
    }
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).status, 200u);
    std::vector<std::string> warnings;
    for (const auto& e : recorder.events())
        if (e.level == log::Level::warn) warnings.push_back(e.target + ": " + e.message);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"quorvex::http: accepting a connection failed, pausing: Too many open files"});
}

// Out of descriptors, the connection that has waited longest between requests
// is closed so that a new one is served; connections idle for less time and
// those in the middle of a request keep theirs.
TEST_F(DescriptorExhaustion, TheConnectionIdleLongestMakesRoomForANewOne) {
    RawClient oldest, busy, prober;  // every socket of this side exists before the limit
    std::vector<RawClient> newer(4);
    // Room to spare while the six connections are made; the filler below then takes the rest.
    DescriptorLimit limit{limit_with_room_for(32)};
    ASSERT_TRUE(oldest.connect(port_));
    ASSERT_TRUE(oldest.send(health_request()));
    EXPECT_EQ(first_line(oldest.read_until_seen("idle_for=-\n", 2s).received), "HTTP/1.1 200 OK");
    std::this_thread::sleep_for(300ms);  // one just accepted or answered is not closed for room
    // Each is answered, so each is known to be accepted before the rest is filled.
    for (auto& client : newer) {
        ASSERT_TRUE(client.connect(port_));
        ASSERT_TRUE(client.send(health_request()));
        EXPECT_EQ(first_line(client.read_until_seen("idle_for=-\n", 2s).received), "HTTP/1.1 200 OK");
    }
    ASSERT_TRUE(busy.connect(port_));
    ASSERT_TRUE(busy.send("POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n"
                          "Expect: 100-continue\r\n\r\nabc"));
    EXPECT_EQ(first_line(busy.read_until_seen("\r\n\r\n", 2s).received), "HTTP/1.1 100 Continue");
    // No room left for another accepted connection: the prober's needs one.
    const DescriptorFiller filler;

    const auto start = Clock::now();
    ASSERT_TRUE(prober.connect(port_));
    ASSERT_TRUE(prober.send(health_request()));
    EXPECT_EQ(first_line(prober.read_until_seen("idle_for=-\n", 2s).received), "HTTP/1.1 200 OK");
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(oldest.read_until_closed(1s).closed);
    for (auto& client : newer) EXPECT_FALSE(client.read_until_closed(20ms).closed);
    EXPECT_FALSE(busy.read_until_closed(20ms).closed);
}

class HostileBodies : public HubFront {
protected:
    void SetUp() override {
        HubFront::SetUp();
        auto options = short_timeouts();
        options.server.body_budget = budget;
        options.server.body_timeout = 20s;  // the bodies that fill the budget are held back throughout
        options.server.body_rate_grace = 20s;
        start(options);
    }
    static constexpr std::uint64_t budget = 4 * 1024 * 1024;
};

std::string heartbeat_head(std::uint32_t id, std::size_t length, std::string extra = {}) {
    return fmt::format("POST /clients/{}/heartbeat HTTP/1.1\r\nHost: localhost\r\n{}Content-Length: {}\r\n\r\n", id,
                       extra, length);
}

// A body holds budget for what of it has arrived, not for what it announces:
// sixteen bodies announcing 16 MiB each leave a budget of 4 MiB to others;
// bodies whose bytes have filled it refuse one more at once, requests without
// a body are served, and a share given back is taken again.
TEST_F(HostileBodies, TheBudgetCountsTheBytesThatHaveArrived) {
    std::vector<RawClient> announcers;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        auto& announcer = announcers.emplace_back(port_);
        ASSERT_TRUE(announcer.send(heartbeat_head(7, 16 * 1024 * 1024, "Expect: 100-continue\r\n")));
        ASSERT_EQ(announcer.read_until_seen("\r\n\r\n", 5s).received, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    const std::string body(64, 'b');
    EXPECT_EQ(send(bhttp::verb::post, "/clients/8/heartbeat", host(), {}, body).status, 200u);

    // Four bodies, each short of its end by as much as the announcers hold: what is left is under 64 bytes.
    std::vector<RawClient> holders;
    for (int i = 0; i < 4; ++i) {
        auto& holder = holders.emplace_back(port_);
        ASSERT_TRUE(holder.send(heartbeat_head(7, 2 * 1024 * 1024) + std::string(budget / 4 - 8, 'h')));
    }
    RawClient::Outcome refused;
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
        RawClient past{port_};
        past.send(heartbeat_head(9, body.size()) + body);
        refused = past.read_until_closed(5s);
        if (first_line(refused.received) != "HTTP/1.1 200 OK") break;
        std::this_thread::sleep_for(20ms);  // the holders' bytes are still on their way in
    }
    EXPECT_TRUE(refused.closed);
    EXPECT_LT(refused.after, slack);
    EXPECT_EQ(first_line(refused.received), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.received.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(refused.received.find("Retry-After: 1\r\n"), std::string::npos);
    EXPECT_TRUE(
        refused.received.ends_with("\r\n\r\nToo many request bodies are being read at once; try again shortly\n"))
        << refused.received;
    EXPECT_EQ(send(bhttp::verb::get, "/health", host()).status, 200u);
    EXPECT_EQ(send(bhttp::verb::delete_, "/clients/8", host()).status, 200u);
    EXPECT_EQ(send(bhttp::verb::delete_, "/clients/9", host()).status, 200u);
    EXPECT_TRUE(client_ids().empty());

    holders.back().close();  // its share is given back when the hub sees the connection end
    const auto deadline = Clock::now() + 5s;
    unsigned status = 0;
    while (status != 200 && Clock::now() < deadline) {
        status = send(bhttp::verb::post, "/clients/8/heartbeat", host(), {}, body).status;
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(client_ids(), (std::set<std::uint32_t>{8}));
}

}  // namespace
}  // namespace quorvex::testing::hub_front
