/*
 * Tests probe_hub. For a hub URL ending in /mcp, it sends GET /health to the same host and port
 * and sorts the answer into three outcomes. A readable status line gives Running with the parsed
 * status, whatever the HTTP status code. An empty, cut-off, oversized, slow, redirecting or
 * foreign body gives NotAHub. No listener, no answer in time, or an unusable URL gives NotRunning.
 * LoopbackServer plays scripted HTTP replies, RawListener covers raw TCP behaviour, and each probe
 * runs on ctx_ under a 10 s deadline.
 */
#include "autostart/probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/async.hpp"
#include "support/env.hpp"
#include "support/loopback_server.hpp"

namespace quorvex::autostart {
namespace {

namespace asio = boost::asio;
using hub_front::HubStatus;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::run_with_deadline;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

constexpr std::string_view status_line = "quorvex 0.5.0 agents=[alice, bob] clients=2 idle_after=600 idle_for=37\n";

// Binds an ephemeral port and closes the acceptor on return, so nothing listens on the returned
// port.
std::uint16_t unused_port(asio::io_context& ctx) {
    asio::ip::tcp::acceptor probe{ctx, {asio::ip::make_address("127.0.0.1"), 0}};
    return probe.local_endpoint().port();
}

// A listener that accepts connections and then either never answers or writes one canned answer.
class RawListener {
public:
    // Binds an ephemeral port on the given address. serve runs on ctx, so it only makes progress
    // while the test runs ctx.
    RawListener(asio::io_context& ctx, std::string address, std::optional<std::string> answer)
        : acceptor_(ctx, {asio::ip::make_address(address), 0}) {
        asio::co_spawn(ctx, serve(std::move(answer)), asio::detached);
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    // Accepted sockets are kept in held_ so a silent connection stays open. Without an answer
    // nothing is read or written, and the client is left waiting.
    asio::awaitable<void> serve(std::optional<std::string> answer) {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            held_.push_back(std::move(socket));
            if (!answer) continue;
            auto& held = held_.back();
            asio::streambuf head;
            // Reads up to the end of the request head, writes the canned bytes, then closes. Read
            // and write errors are ignored.
            auto [read_ec, n] =
                co_await asio::async_read_until(held, head, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
            if (read_ec) continue;
            auto [write_ec, written] =
                co_await asio::async_write(held, asio::buffer(*answer), asio::as_tuple(asio::use_awaitable));
            (void)n;
            (void)written;
            (void)write_ec;
            held.close();
        }
    }
    asio::ip::tcp::acceptor acceptor_;
    std::vector<asio::ip::tcp::socket> held_;
};

HubProbe running_hub(std::string version, std::optional<std::uint64_t> clients = {},
                     std::optional<std::uint64_t> idle_after = {}, std::optional<std::uint64_t> idle_for = {}) {
    return HubProbe::Running{HubStatus{std::move(version), clients, idle_after, idle_for}};
}

class ProbeTest : public ::testing::Test {
protected:
    // Each probe runs ctx_ until probe_hub finishes, for at most 10 s.
    HubProbe probe(const std::string& url) { return run_with_deadline(ctx_, probe_hub(url), 10s); }
    asio::io_context ctx_;
};

TEST_F(ProbeTest, ReadsWhateverAnswersTheStatusUrl) {
    // "quorvex 0.5.0 " is 14 bytes, so big_line is exactly 65536 bytes (64 × 1024). One byte more
    // is over the limit and gives NotAHub.
    const std::string big_line = "quorvex 0.5.0 " + std::string(64 * 1024 - 14, 'x');
    const struct {
        std::string_view name;
        ScriptedReply reply;
        HubProbe expected;
    } cases[] = {
        {"a status line",
         {.status = 200, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = std::string(status_line)},
         running_hub("0.5.0", 2, 600, 37)},
        {"a status line served with 500", {.status = 500, .body = "quorvex 0.4.2"}, running_hub("0.4.2")},
        {"another server's 404 page",
         {.status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "<html><h1>Not Found</h1></html>"},
         HubProbe::NotAHub{}},
        {"an empty body", {.status = 200}, HubProbe::NotAHub{}},
        {"a body that breaks off",
         {.status = 200, .chunks = {{0ms, "quorvex 0.5.0 "}}, .drop_mid_stream = true},
         HubProbe::NotAHub{}},
        {"a status line after a UTF-8 mark",
         {.status = 200, .body = "\xEF\xBB\xBFquorvex 0.5.0 clients=1"},
         running_hub("0.5.0", 1)},
        {"BOM-less UTF-16LE with charset=utf-16",
         {.status = 200,
          .headers = {{"Content-Type", "text/plain; charset=utf-16"}},
          .body = "q\0u\0o\0r\0v\0e\0x\0 \0"
                  "0\0.\0"
                  "5\0.\0"
                  "0\0"s},
         running_hub("0.5.0")},
        {"charset=iso-2022-kr is the replacement encoding",
         {.status = 200,
          .headers = {{"Content-Type", "text/plain; charset=iso-2022-kr"}},
          .body = std::string(status_line)},
         HubProbe::NotAHub{}},
        {"latin1: byte 0x85 joins two tokens",
         {.status = 200,
          .headers = {{"Content-Type", "text/plain; charset=\"LATIN1\""}},
          .body = "quorvex 0.5.0\x85"
                  "clients=3"},
         running_hub("0.5.0\xE2\x80\xA6"
                     "clients=3")},
        {"64 KiB exactly", {.status = 200, .body = big_line}, running_hub("0.5.0")},
        {"past 64 KiB", {.status = 200, .body = big_line + "x"}, HubProbe::NotAHub{}},
        {"a redirect is not followed",
         {.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = "moved"},
         HubProbe::NotAHub{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler answers /elsewhere with a valid line. Following the redirect would therefore
        // show as Running and as a second request.
        LoopbackServer server{ctx_.get_executor(), [&](const ReceivedRequest& request) {
                                  if (request.target == "/elsewhere") return ScriptedReply{.body = "quorvex 0.5.0"};
                                  return c.reply;
                              }};
        EXPECT_EQ(probe(server.base_url() + "/mcp"), c.expected);
        const auto requests = server.requests();
        // Exactly one request per case: no retry and no redirect.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/health");
        server.stop();
    }
}

// Headers arrive at once but the body's second chunk comes only after 2.5 s. The probe gives up
// first, within 2.4 s, and reports NotAHub.
TEST_F(ProbeTest, ABodyThatTakesLongerThanTwoSecondsIsNotAHub) {
    LoopbackServer server{ctx_.get_executor(), [](const ReceivedRequest&) {
                              return ScriptedReply{.chunks = {{0ms, "quorvex "}, {2500ms, "0.5.0"}}};
                          }};
    const auto start = Clock::now();
    EXPECT_EQ(probe(server.base_url() + "/mcp"), HubProbe{HubProbe::NotAHub{}});
    EXPECT_LT(Clock::now() - start, 2400ms);
}

TEST_F(ProbeTest, NothingListeningIsNotRunningAtOnce) {
    const auto start = Clock::now();
    EXPECT_EQ(probe(fmt::format("http://127.0.0.1:{}/mcp", unused_port(ctx_))), HubProbe{HubProbe::NotRunning{}});
    EXPECT_LT(Clock::now() - start, 1s);
}

// The connection is accepted but never answered. After about 2 s, bounded here by 1.9 s and 3 s,
// this counts as NotRunning rather than NotAHub.
TEST_F(ProbeTest, AListenerThatNeverAnswersIsNotRunningAfterTwoSeconds) {
    RawListener silent{ctx_, "127.0.0.1", std::nullopt};
    const auto start = Clock::now();
    EXPECT_EQ(probe(fmt::format("http://127.0.0.1:{}/mcp", silent.port())), HubProbe{HubProbe::NotRunning{}});
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3s);
}

// A malformed URL, a missing host, an empty string and a non-http scheme all give NotRunning
// instead of an error.
TEST_F(ProbeTest, AnUnusableUrlIsNotRunning) {
    for (const std::string url : {"not a url", "http:///mcp", "", "ftp://127.0.0.1:1/mcp"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(probe(url), HubProbe{HubProbe::NotRunning{}});
    }
}

// Every proxy variable points at a port with no listener. The probe still reaches the server
// directly, and the general client, which does read the environment, fails, so the server's
// request count stays at 1.
TEST_F(ProbeTest, AProxyOfTheEnvironmentIsNeverUsed) {
    const std::string dead_proxy = fmt::format("http://127.0.0.1:{}", unused_port(ctx_));
    testing::ScopedEnv env{{{"http_proxy", dead_proxy},
                            {"HTTP_PROXY", dead_proxy},
                            {"ALL_PROXY", dead_proxy},
                            {"all_proxy", dead_proxy},
                            {"NO_PROXY", std::nullopt},
                            {"no_proxy", std::nullopt}}};
    LoopbackServer server{ctx_.get_executor(), [](const ReceivedRequest&) {
                              return ScriptedReply{.headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                                                   .body = std::string(status_line)};
                          }};
    EXPECT_EQ(probe(server.base_url() + "/mcp"), running_hub("0.5.0", 2, 600, 37));

    // The same request through a client that reads the environment goes to the dead proxy.
    auto client = net::HttpClient::create(ctx_.get_executor());
    auto answer = run_with_deadline(ctx_, client->send(net::Request::get(server.base_url() + "/health")), 10s);
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(server.requests().size(), 1u);
}

// Constructing the listener throws if ::1 cannot be bound, and the test is then skipped. The
// canned answer gives a Content-Length and closes the connection.
TEST_F(ProbeTest, AnIpv6HubAnswers) {
    std::optional<RawListener> hub;
    try {
        const std::string body = "quorvex 0.5.0 clients=0";
        hub.emplace(ctx_, "::1",
                    fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                                "{}\r\nConnection: close\r\n\r\n{}",
                                body.size(), body));
    } catch (const boost::system::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(probe(fmt::format("http://[::1]:{}/mcp", hub->port())), running_hub("0.5.0", 0));
}

}  // namespace
}  // namespace quorvex::autostart
