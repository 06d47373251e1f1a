// Requests that must not hurt the hub: slow and endless heads, oversized
// input, descriptor exhaustion, foreign Hosts and Origins, made-up sessions.

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/hub_front.hpp"
#include "support/raw_client.hpp"

namespace quorvex::testing::hub_front {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short time-outs keep each case within seconds; every closing time checked below is one of these
// plus slack.
constexpr auto idle_timeout = 600ms;
constexpr auto head_timeout = 300ms;
constexpr auto body_timeout = 2s;  // room for 16 MiB under the sanitizers
// How late a time-out may act on a loaded machine (and under the sanitizers).
constexpr auto slack = 700ms;

// Starts from the default hub options and shortens only the time-outs and the pause after a failed
// accept, so the head and body size limits stay at their defaults.
http::HubServerOptions short_timeouts() {
    http::HubServerOptions options;
    options.server.idle_timeout = idle_timeout;
    options.server.head_timeout = head_timeout;
    options.server.body_timeout = body_timeout;
    options.server.accept_backoff = 50ms;
    return options;  // the production limits: head 64 KiB, body 16 MiB
}

// Fixture that starts a hub with short_timeouts before each test; the tests then reach it through
// port_, send, mcp_post, whoami_at and client_ids.
class HostileClients : public HubFront {
protected:
    void SetUp() override {
        HubFront::SetUp();
        start(short_timeouts());
    }
};

// Builds a complete GET /health request; extra header lines go before the blank line that ends the
// head, so each one must end in CRLF.
std::string health_request(std::string extra = {}) {
    return "GET /health HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Returns the status line. With no CRLF, find returns npos and the whole text comes back, so an
// empty reply gives the empty status line that cases without an answer expect.
std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Each case writes raw bytes, waits for the server to close the connection, then checks the first
// status line and how long after the writes the close came.
TEST_F(HostileClients, TimeOutsAndLimits) {
    // The 70 KiB of padding pushes a head past the 64 KiB limit. Chunk sizes are hexadecimal:
    // 800000 is 8 MiB, so two such chunks fill the 16 MiB body limit exactly and the final
    // one-byte chunk goes over, while 1000001 is one byte over 16 MiB by itself. Sending 16 MiB is
    // slow, which is why that case may take up to body_timeout.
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
        {"a head that never ends", {"GET /health HTTP/1.1\r\nHost: localhost\r\n"}, "", head_timeout,
         head_timeout + slack},
        {"a body that never ends",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc"}, "", body_timeout,
         body_timeout + slack},
        {"a declared body over 16 MiB",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16777217\r\n\r\n"},
         "HTTP/1.1 413 Payload Too Large", 0ms, slack},
        {"a chunk over 16 MiB",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
          "1000001\r\nxyz"},
         "HTTP/1.1 413 Payload Too Large", 0ms, slack},
        {"chunks adding up to over 16 MiB",
         {"POST /clients/7/heartbeat HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
          "800000\r\n" + big_chunk + "\r\n", "800000\r\n" + big_chunk + "\r\n", "1\r\nx\r\n0\r\n\r\n"},
         "HTTP/1.1 413 Payload Too Large", 0ms, body_timeout},
        {"a head over 64 KiB", {health_request("X-Pad: " + pad + "\r\n")}, "HTTP/1.1 413 Payload Too Large", 0ms,
         slack},
        {"a request line that is no HTTP", {"GARBAGE\r\n\r\n"}, "HTTP/1.1 400 Bad Request", 0ms, slack},
        {"an answered request, then idle", {health_request()}, "HTTP/1.1 200 OK", idle_timeout,
         idle_timeout + slack},
        {"an answered request asking to close", {health_request("Connection: close\r\n")}, "HTTP/1.1 200 OK", 0ms,
         slack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client{port_};
        for (const auto& bytes : c.writes) client.send(bytes);  // the server may stop reading halfway
        // The wait is longer than the latest close any case allows, so a failing case shows up as
        // a wrong status or time rather than as this read giving up.
        const auto outcome = client.read_until_closed(idle_timeout + 3 * slack + 2s);
        EXPECT_TRUE(outcome.closed);
        EXPECT_EQ(first_line(outcome.received), c.status_line);
        // The 50 ms margin accepts a close slightly earlier than the nominal time-out, as the
        // client measures it.
        EXPECT_GE(outcome.after, c.closed_after_at_least - 50ms);
        EXPECT_LE(outcome.after, c.closed_after_at_most);
    }
    // The refused heartbeat requests all named client 7, and none of them registered a client.
    EXPECT_TRUE(client_ids().empty());  // no refused heartbeat reached the table
}

// The idle time-out counts from the end of the last answer: requests that keep
// coming keep the connection, however long it lives in all.
TEST_F(HostileClients, RequestsWithinTheIdleTimeOutKeepTheConnection) {
    RawClient client{port_};
    const auto start = Clock::now();
    // Four requests half an idle time-out apart: each answer restarts the idle count, so the
    // connection lives through more than one and a half idle time-outs in all.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.send(health_request()));
        // The health answer ends with "idle_for=-\n", so seeing it means the whole answer has
        // arrived without waiting for a close.
        const auto outcome = client.read_until_seen("idle_for=-\n", slack);
        ASSERT_FALSE(outcome.closed);
        EXPECT_EQ(first_line(outcome.received), "HTTP/1.1 200 OK");
        std::this_thread::sleep_for(idle_timeout / 2);
    }
    EXPECT_GT(Clock::now() - start, idle_timeout + idle_timeout / 2);
    // Half an idle time-out already passed in the last sleep, so the close comes at least the
    // other half later.
    const auto outcome = client.read_until_closed(idle_timeout + 3 * slack);
    EXPECT_TRUE(outcome.closed);
    EXPECT_GE(outcome.after, idle_timeout / 2 - 50ms);
}

// Inputs just inside the limits are served: a head with 60 KiB of padding, and a body of exactly
// 16 MiB that also registers client 8.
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

// Two requests in one write are answered in order on one connection, and the second closes it. The
// first answer's "idle_for=-\n" is followed directly by the second status line. With Expect:
// 100-continue, the interim 100 Continue arrives before the body is sent, then the final answer
// follows.
TEST_F(HostileClients, PipelinedAndContinuedRequests) {
    RawClient client{port_};
    client.send(health_request() + health_request("Connection: close\r\n"));
    const auto both = client.read_until_closed(2s);
    EXPECT_TRUE(both.closed);
    EXPECT_EQ(first_line(both.received), "HTTP/1.1 200 OK");
    EXPECT_NE(both.received.find("idle_for=-\nHTTP/1.1 200 OK"), std::string::npos);
    RawClient asking{port_};
    asking.send("POST /clients/9/heartbeat HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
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
    // Each pass sends one byte, makes an ordinary request meanwhile, then waits up to 100 ms for a
    // close. The loop ends at the close or once every byte has gone, and the head time-out cuts
    // the connection long before that.
    for (std::size_t i = 0; i < request.size() && !outcome.closed; ++i) {
        slow.send(request.substr(i, 1));
        // /health answers any Host, so the foreign name still gets 200 here.
        if (send(bhttp::verb::get, "/health", "evil.example").status == 200) ++served_meanwhile;
        outcome = slow.read_until_closed(100ms);
    }
    const auto lasted = Clock::now() - start;
    EXPECT_TRUE(outcome.closed);
    // The head never completed, so nothing was answered before the close.
    EXPECT_EQ(outcome.received, "");
    EXPECT_GE(lasted, head_timeout);
    EXPECT_LE(lasted, head_timeout + slack);
    EXPECT_GE(served_meanwhile, 2);
}

// Each refusal is a JSON-RPC error with id null. An unknown session id gives 404 with code -32001.
// A non-loopback Host, with or without a port, and a foreign Origin each give 403 with code -32000
// and a message naming the field. /health alone answers a foreign Host.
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

// Lowers the descriptor limit while it lives.
class DescriptorLimit {
public:
    // Lowers only the soft limit and keeps the hard one, so the saved soft value can be set again
    // when restoring.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // restore may also be called earlier; the destructor sets the saved limits again either way.
    ~DescriptorLimit() { restore(); }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// Counts this process's open descriptors by listing the entries in /proc/self/fd.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// User plus system CPU time of the process, from getrusage. Comparing two readings shows whether
// the accept loop retries without pausing.
std::chrono::microseconds cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

class DescriptorExhaustion : public HubFront {
protected:
    void SetUp() override {
        HubFront::SetUp();
        auto options = short_timeouts();
        // A long idle time-out keeps every accepted connection open for the whole test, so the
        // limit stays exhausted.
        options.server.idle_timeout = 10s;  // the accepted connections hold their descriptors throughout
        start(options);
    }
};

TEST_F(DescriptorExhaustion, TheAcceptLoopPausesAndRecovers) {
    LogRecorder recorder;
    std::vector<RawClient> clients;
    {
        // Room for the clients' sockets and four accepted connections, no more.
        DescriptorLimit limit{open_descriptors() + 24};
        // Each client is created while the lowered limit holds, so its socket counts against it.
        for (int i = 0; i < 20; ++i) clients.emplace_back();
        for (auto& client : clients) {
            ASSERT_TRUE(client.valid());
            ASSERT_TRUE(client.connect(port_));  // the rest wait in the listen queue
        }
        // The first 200 ms let the accept loop run out of descriptors. The next 500 ms of CPU use
        // stay low only if the loop pauses after a failed accept instead of retrying at once.
        std::this_thread::sleep_for(200ms);
        const auto cpu_before = cpu_time();
        std::this_thread::sleep_for(500ms);
        const auto cpu_used = cpu_time() - cpu_before;
        EXPECT_LT(cpu_used, 150ms) << "the accept loop spins";
        for (auto& client : clients) client.close();
    }
    // Once the block ends, the limit is back, and a fresh request is served within 2 s, which
    // shows the accept loop resumed after its pause.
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
    // Fewer warnings than clients shows failures are grouped into runs rather than logged one by
    // one.
    EXPECT_LT(warnings.size(), clients.size());
    for (const auto& warning : warnings)
        EXPECT_EQ(warning, "quorvex::http: accepting a connection failed, pausing: Too many open files");
}

}  // namespace
}  // namespace quorvex::testing::hub_front
