/*
 * Tests an asynchronous HTTP client against a loopback server whose reply to each request comes
 * from a replaceable function. The fixture owns one io_context that both the server and the client
 * run on. Each test sets reply_ and then drives the client in one of two ways: through send, which
 * runs the context until a request finishes, or through coroutines that open a stream and read it
 * piece by piece. The checks cover methods, bodies and headers, keep-alive reuse, timeouts, error
 * chains that must not expose the URL, cancellation, redirects, resending after a dropped kept
 * connection, proxies taken from the environment, and concurrency across threads.
 */
#include "net/http_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fmt/format.h>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/env.hpp"
#include "support/loopback_server.hpp"

namespace quorvex::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::run_with_deadline;
using testing::ScriptedReply;

// A path that stands for a secret carried in the URL.
constexpr std::string_view secret_path = "/bot123456:SECRET-in-the-url/getMe";

// Waits on a timer bound to the calling coroutine's own executor. The wait therefore runs on
// whatever context drives that coroutine, and it can take part in a || race.
asio::awaitable<void> sleep_for(std::chrono::milliseconds how_long) {
    asio::steady_timer timer{co_await asio::this_coro::executor, how_long};
    co_await timer.async_wait(asio::use_awaitable);
}

// Binding port 0 lets the kernel pick a free loopback port. The acceptor closes on return, so most
// likely nothing listens there afterwards and a connection to the port is refused.
std::uint16_t unused_port(asio::io_context& ctx) {
    asio::ip::tcp::acceptor probe{ctx, {asio::ip::make_address("127.0.0.1"), 0}};
    return probe.local_endpoint().port();  // closed again when `probe` goes
}

// Every message in the chain is checked, not only the outer text. The "/bot" check still catches
// the URL if the part after it were cut away.
void expect_no_secret(const Error& error) {
    for (const auto& text : error.chain()) {
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        EXPECT_EQ(text.find("/bot"), std::string::npos) << "the URL leaked: " << text;
    }
}

// ctx_ and reply_ are declared before server_ and client_, so both already exist when the server
// and client are built from them.
class HttpClientTest : public ::testing::Test {
protected:
    // The server's handler calls reply_ each time a request arrives, so a test that reassigns
    // reply_ changes the answer to the very next request.
    HttpClientTest()
        : server_(ctx_.get_executor(), [this](const ReceivedRequest& r) { return reply_(r); }),
          client_(HttpClient::create(ctx_.get_executor())) {}
    // The server is stopped and the client dropped while ctx_, the first member and so the last
    // destroyed, still exists for the executors they hold.
    ~HttpClientTest() override {
        server_.stop();
        client_.reset();
    }

    // limit only bounds how long the test runs the context. It is separate from Request::timeout,
    // which the client itself applies.
    Result<Response> send(Request request, std::chrono::seconds limit = 5s) {
        return run_with_deadline(ctx_, client_->send(std::move(request)), limit);
    }
    std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

    // Waits (running the context) until `done` holds or two seconds pass.
    bool eventually(const std::function<bool()>& done) {
        // Checking 200 times, 10 ms apart, gives roughly two seconds. The check after the loop
        // catches a condition that turned true during the last sleep.
        auto wait = [&]() -> asio::awaitable<bool> {
            for (int i = 0; i < 200; ++i) {
                if (done()) co_return true;
                co_await sleep_for(10ms);
            }
            co_return done();
        };
        // The 5 s deadline only backs up the two-second loop.
        return run_with_deadline(ctx_, wait(), 5s);
    }

    asio::io_context ctx_;
    // The default reply echoes the target into a header and prefixes the body with "echo:". Tests
    // can then check both what arrived and that the answer belongs to that request.
    std::function<ScriptedReply(const ReceivedRequest&)> reply_ = [](const ReceivedRequest& r) {
        return ScriptedReply{.status = 200, .headers = {{"X-Echo-Target", r.target}}, .body = "echo:" + r.body};
    };
    LoopbackServer server_;
    std::shared_ptr<HttpClient> client_;
};

// Each case sends one request and compares what the server saw with what was sent. Counting the
// server's requests before and after each send confirms that exactly one arrived.
TEST_F(HttpClientTest, SendsEachMethodWithItsBodyAndHeaders) {
    struct Case {
        std::string_view name;
        Request request;
        std::string_view method;
        std::string_view body;
        std::optional<std::string_view> content_type;
    };
    Request with_headers = Request::get(url("/h?x=1"));
    with_headers.headers = {{"Authorization", "Bearer abc"}, {"X-Extra", "two words"}};
    Request delete_with_body = Request::delete_(url("/d"));
    delete_with_body.body = "gone";
    // The 300 000-byte case leaves the expected body empty because the checks below compare
    // against c.request.body instead.
    const Case cases[] = {
        {"get", Request::get(url("/g")), "GET", "", std::nullopt},
        {"post without body", Request::post(url("/p")), "POST", "", std::nullopt},
        {"post json", Request::post_json(url("/j"), R"({"a":1})"), "POST", R"({"a":1})", "application/json"},
        {"post with a large body", Request::post(url("/big"), std::string(300'000, 'x')), "POST", std::string_view{},
         std::nullopt},
        {"delete", Request::delete_(url("/d")), "DELETE", "", std::nullopt},
        {"delete with body", delete_with_body, "DELETE", "gone", std::nullopt},
        {"extra headers", with_headers, "GET", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server_.requests().size();
        auto answer = send(c.request);
        ASSERT_TRUE(answer) << answer.error().report();
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& seen = requests.back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.request.body);
        EXPECT_EQ(answer->status, 200u);
        EXPECT_EQ(answer->body, "echo:" + c.request.body);
        // The server sent X-Echo-Target, but the answer is queried in lower case, so header lookup
        // ignores case.
        EXPECT_EQ(answer->header("x-echo-target"), seen.target);
        if (c.content_type) {
            EXPECT_EQ(seen.header("Content-Type"), std::string(*c.content_type));
        }
        // No request may carry Expect, including the large POST, for which libcurl would by
        // default ask for a 100 Continue before sending the body.
        EXPECT_FALSE(seen.header("Expect").has_value());
        for (const auto& header : c.request.headers) EXPECT_EQ(seen.header(header.name), header.value);
    }
}

// An HTTP error status is a successful Result that carries the status and body. Only failures to
// get an answer become errors.
TEST_F(HttpClientTest, AnErrorStatusIsAnAnswerLikeAnyOther) {
    reply_ = [](const ReceivedRequest&) {
        return ScriptedReply{.status = 503, .headers = {{"Content-Type", "text/html"}}, .body = "<html>down</html>"};
    };
    auto answer = send(Request::get(url("/")));
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_EQ(answer->status, 503u);
    EXPECT_EQ(answer->body, "<html>down</html>");
    EXPECT_EQ(answer->header("CONTENT-TYPE"), "text/html");
}

// Four sequential requests to the same host should share one TCP connection, which the server sees
// as a single accepted connection.
TEST_F(HttpClientTest, ReusesOneKeepAliveConnection) {
    for (int i = 0; i < 4; ++i) {
        auto answer = send(Request::post_json(url("/k"), "{}"));
        ASSERT_TRUE(answer) << answer.error().report();
    }
    EXPECT_EQ(server_.connections_accepted(), 1u);
}

// Kept connections stay watched between requests; a socket that libcurl closes must be
// unwatched then, or the next descriptor to get its number would lose its own watch.
TEST_F(HttpClientTest, AClosedConnectionLeavesNoWatchOnItsDescriptorNumber) {
    // The server closes the connection right after any /close reply, so libcurl sees its kept
    // sockets closed twice.
    reply_ = [](const ReceivedRequest& r) { return ScriptedReply{.body = r.target, .close = r.target == "/close"}; };
    for (const auto* path : {"/keep", "/close", "/keep", "/close"}) {
        auto answer = send(Request::get(url(path)));
        ASSERT_TRUE(answer) << answer.error().report();
        EXPECT_EQ(answer->body, path);
    }
    // Takes the number the last closed socket had, most likely, while the client still lives.
    int ends[2];
    // A new pipe most likely reuses the number of the last closed socket. If the client's teardown
    // later removes a watch by that number, the pipe's own wait would never fire.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    asio::posix::stream_descriptor reader{ctx_, ends[0]};
    auto answer = send(Request::get(url("/keep")));
    ASSERT_TRUE(answer) << answer.error().report();
    client_.reset();
    // poll runs only handlers that are already ready, letting the client finish the work it posted
    // on destruction without blocking.
    ctx_.poll();  // the client's last steps, on its executor

    bool woke = false;
    // The wait is registered after the client is gone, so nothing of the client can still touch
    // it.
    reader.async_wait(asio::posix::descriptor_base::wait_read, [&](boost::system::error_code ec) { woke = !ec; });
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    EXPECT_TRUE(eventually([&] { return woke; }));
    ::close(ends[1]);
    // /keep opens connection 1, and /close ends it. The next /keep opens connection 2, and /close
    // ends that one too. The final /keep opens connection 3, which makes three in all.
    EXPECT_EQ(server_.connections_accepted(), 3u);
}

// Each case sets a 300 ms timeout against a server that stalls for 3 s, either before answering or
// after one chunk. The error kind and outer text tell which phase failed, and the second chain
// entry names the timeout.
TEST_F(HttpClientTest, TimeOutBoundsTheWholeExchange) {
    struct Case {
        std::string_view name;
        ScriptedReply reply;
        HttpErrorKind kind;
        std::string_view outer;
    };
    const Case cases[] = {
        {"no answer in time", ScriptedReply{.body = "late", .delay = 3s}, HttpErrorKind::no_response,
         "error sending HTTP request"},
        {"body not finished in time", ScriptedReply{.chunks = {{0ms, "part"}, {3s, "rest"}}},
         HttpErrorKind::body_interrupted, "error reading HTTP response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference. That is valid because send finishes within the same loop
        // iteration.
        reply_ = [&](const ReceivedRequest&) { return c.reply; };
        // secret_path goes into the URL so that expect_no_secret can prove no error text names it.
        Request request = Request::get(server_.base_url() + std::string(secret_path));
        request.timeout = 300ms;
        const auto started = std::chrono::steady_clock::now();
        auto answer = send(request);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), static_cast<std::uint32_t>(c.kind));
        EXPECT_EQ(answer.error().text(), c.outer);
        ASSERT_EQ(answer.error().chain().size(), 2u);
        EXPECT_NE(answer.error().chain()[1].find("timed out"), std::string::npos) << answer.error().report();
        // Between 250 ms and 2 s means the client gave up near its own 300 ms, not at the server's
        // 3 s.
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 2s);
        expect_no_secret(answer.error());
    }
}

// Each case fails with no answer or only part of one. Only the drop in the middle of the body
// counts as body_interrupted. The inner wording differs from case to case, so only the chain
// length is bounded.
TEST_F(HttpClientTest, FailuresWithoutAnAnswerNameNoUrl) {
    struct Case {
        std::string_view name;
        std::string url;
        HttpErrorKind kind;
    };
    // The handler chooses by target, so only the drop-mid URL gets a partial body, and every other
    // request is dropped without a reply.
    reply_ = [](const ReceivedRequest& r) {
        if (r.target.find("drop-mid") != std::string::npos)
            return ScriptedReply{.chunks = {{0ms, "half"}}, .drop_mid_stream = true};
        return ScriptedReply{.drop = true};
    };
    const Case cases[] = {
        {"connection refused", fmt::format("http://127.0.0.1:{}{}", unused_port(ctx_), secret_path),
         HttpErrorKind::no_response},
        {"dropped before answering", url(secret_path), HttpErrorKind::no_response},
        {"dropped in the middle of the body", url(std::string(secret_path) + "/drop-mid"),
         HttpErrorKind::body_interrupted},
        {"TLS to a plain HTTP peer", fmt::format("https://127.0.0.1:{}{}", server_.port(), secret_path),
         HttpErrorKind::no_response},
        {"scheme that is not HTTP", std::string("ftp://127.0.0.1:1") + std::string(secret_path),
         HttpErrorKind::no_response},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = send(Request::get(c.url));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), static_cast<std::uint32_t>(c.kind)) << answer.error().report();
        EXPECT_GE(answer.error().chain().size(), 2u);
        expect_no_secret(answer.error());
    }
}

// 5 << 20 is 5 242 880 bytes. The 23-letter cycle does not line up with power-of-two buffer sizes,
// so a chunk that was lost, repeated or reordered would fail the comparison.
TEST_F(HttpClientTest, ABodyLargerThanTheBufferArrivesWhole) {
    // Far past the point where a lagging reader pauses the transfer.
    std::string big(5 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    reply_ = [&](const ReceivedRequest&) { return ScriptedReply{.body = big}; };
    // The stream is opened and then left unread for 300 ms, so the client must pause and later
    // resume the transfer. A second, plain send on the same client covers the buffered path.
    auto exchange = [&]() -> asio::awaitable<void> {
        auto stream = co_await client_->open(Request::get(url("/big")));
        EXPECT_TRUE(stream);
        if (!stream) co_return;
        co_await sleep_for(300ms);  // the reader lags while the body pours in
        auto body = co_await stream->read_all();
        EXPECT_TRUE(body);
        if (body) {
            // Comparing with == and printing only the size keeps a mismatch from dumping five
            // megabytes into the log.
            EXPECT_TRUE(*body == big) << body->size();
        }
    };
    run_with_deadline(ctx_, exchange(), 20s);
    auto answer = send(Request::get(url("/big")), 20s);
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_TRUE(answer->body == big) << answer->body.size();
}

// The request races a 100 ms timer, and the server holds its answer for 3 s. When the timer wins,
// the operator cancels the request coroutine, and the server's connection can only close early if
// the client abandons the transfer.
TEST_F(HttpClientTest, CancellingTheAwaitingCoroutineAbandonsTheTransfer) {
    reply_ = [](const ReceivedRequest&) { return ScriptedReply{.body = "late", .delay = 3s}; };
    auto race = [&]() -> asio::awaitable<std::size_t> {
        auto request = [&]() -> asio::awaitable<void> { (void)co_await client_->send(Request::get(url("/slow"))); };
        // The || operator yields a variant whose index names the branch that finished first, so
        // index 1 means the timer.
        auto outcome = co_await (request() || sleep_for(100ms));
        co_return outcome.index();
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_with_deadline(ctx_, race()), 1u);
    EXPECT_TRUE(eventually([&] { return server_.connections_closed() == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    // The client goes on serving after an abandoned transfer.
    reply_ = [](const ReceivedRequest&) { return ScriptedReply{.body = "fine"}; };
    auto answer = send(Request::get(url("/next")));
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_EQ(answer->body, "fine");
}

// The three chunks are sent 300 ms apart. read_some should hand back the first one as soon as it
// arrives, read_all the rest up to the end, and a read after the end an empty string rather than
// an error.
TEST_F(HttpClientTest, StreamsTheBodyAsItArrives) {
    reply_ = [](const ReceivedRequest&) {
        return ScriptedReply{.headers = {{"Content-Type", "text/event-stream"}},
                             .chunks = {{0ms, "data: one\n\n"}, {300ms, "data: two\n\n"}, {300ms, "data: three\n\n"}}};
    };
    auto exchange = [&]() -> asio::awaitable<void> {
        auto stream = co_await client_->open(Request::post_json(url("/mcp"), "{}"));
        EXPECT_TRUE(stream);
        if (!stream) co_return;
        EXPECT_EQ(stream->status(), 200u);
        EXPECT_EQ(stream->header("content-type"), "text/event-stream");
        auto first = co_await stream->read_some();
        EXPECT_TRUE(first);
        // Getting exactly the first chunk relies on the server's 300 ms gap keeping the next chunk
        // apart from it.
        EXPECT_EQ(*first, "data: one\n\n");
        const auto first_seen = std::chrono::steady_clock::now();
        auto rest = co_await stream->read_all();
        // The first event came well before the body ended (0.6 s later at the server).
        EXPECT_GE(std::chrono::steady_clock::now() - first_seen, 300ms);
        EXPECT_TRUE(rest);
        EXPECT_EQ(*rest, "data: two\n\ndata: three\n\n");
        auto after_end = co_await stream->read_some();
        EXPECT_TRUE(after_end);
        EXPECT_EQ(*after_end, "");
    };
    run_with_deadline(ctx_, exchange());
}

// abandon ends the stream from the client side after the first chunk. The next read must fail as
// cancelled instead of waiting 3 s for the second chunk, and the server must see its connection
// closed.
TEST_F(HttpClientTest, AbandoningAStreamClosesItsConnection) {
    reply_ = [](const ReceivedRequest&) {
        return ScriptedReply{.chunks = {{0ms, "data: one\n\n"}, {3s, "data: never\n\n"}}};
    };
    auto exchange = [&]() -> asio::awaitable<void> {
        auto stream = co_await client_->open(Request::get(url("/events")));
        EXPECT_TRUE(stream);
        if (!stream) co_return;
        auto first = co_await stream->read_some();
        EXPECT_TRUE(first);
        stream->abandon();
        auto later = co_await stream->read_some();
        EXPECT_FALSE(later);
        if (!later) {
            EXPECT_EQ(later.error().kind(), static_cast<std::uint32_t>(HttpErrorKind::cancelled));
        }
    };
    run_with_deadline(ctx_, exchange());
    EXPECT_TRUE(eventually([&] { return server_.connections_closed() == 1; }));
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenSetTo) {
    reply_ = [](const ReceivedRequest& r) {
        if (r.target == "/old") return ScriptedReply{.status = 302, .headers = {{"Location", "/new"}}, .body = "moved"};
        return ScriptedReply{.body = "at " + r.target};
    };
    auto followed = send(Request::get(url("/old")));
    ASSERT_TRUE(followed) << followed.error().report();
    EXPECT_EQ(followed->status, 200u);
    EXPECT_EQ(followed->body, "at /new");

    // Assigning a new client releases the old one. With follow_redirects false, the 302 itself
    // comes back, with its Location header and body.
    client_ = HttpClient::create(ctx_.get_executor(), {.max_idle_per_host = 4,
                                                       .follow_redirects = false,
                                                       .proxy = HttpClientSettings::Proxy::none});
    auto kept = send(Request::get(url("/old")));
    ASSERT_TRUE(kept) << kept.error().report();
    EXPECT_EQ(kept->status, 302u);
    EXPECT_EQ(kept->header("location"), "/new");
    EXPECT_EQ(kept->body, "moved");
}

// libcurl sends a request again when the kept connection it reused closes before any
// answer; the server may have acted on it, so only a request that may be resent is.
TEST_F(HttpClientTest, ARequestLostOnAKeptConnectionGoesOutAgainOnlyWhenItMay) {
    struct Case {
        std::string_view name;
        Request request;
        std::string_view outcome;  // the second answer's body, or its error's whole chain
        std::size_t requests;      // reaching the server, the first one included
    };
    Request once = Request::post_json(url("/send"), R"({"text":"hi"})");
    once.may_resend = false;
    const Case cases[] = {
        {"may be resent", Request::post_json(url("/send"), R"({"text":"hi"})"), R"(echo:{"text":"hi"})", 3},
        {"may not be resent", once,
         "error sending HTTP request: the connection closed before any answer came, and the request was not sent "
         "again, since it may have taken effect",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the client leaves no kept connection from the previous case.
        client_ = HttpClient::create(ctx_.get_executor());
        const std::size_t before = server_.requests().size();
        // The second request on a kept connection is read, then the connection closes.
        std::map<std::size_t, int> on_connection;
        bool dropped = false;
        reply_ = [&](const ReceivedRequest& r) {
            // on_connection counts requests for each connection id, and dropped limits the drop to
            // one per case.
            if (++on_connection[r.connection] > 1 && !dropped) {
                dropped = true;
                return ScriptedReply{.drop = true};
            }
            return ScriptedReply{.body = "echo:" + r.body};
        };
        auto first = send(c.request);
        ASSERT_TRUE(first) << first.error().report();
        auto second = send(c.request);
        // Comparing either the body or the whole joined error chain with one expected string
        // checks both outcomes at once.
        EXPECT_EQ(second ? second->body : second.error().joined(), c.outcome);
        EXPECT_TRUE(dropped);
        EXPECT_EQ(server_.requests().size() - before, c.requests);
    }

    // A request the answer asks for (a redirect that keeps the method) still goes out.
    reply_ = [](const ReceivedRequest& r) {
        // A 307 keeps the method and body. The request to /new still goes out even though
        // may_resend is false, because the answer asked for it.
        if (r.target == "/old") return ScriptedReply{.status = 307, .headers = {{"Location", "/new"}}};
        return ScriptedReply{.body = "at " + r.target + ": " + r.body};
    };
    Request moved = Request::post(url("/old"), "once");
    moved.may_resend = false;
    auto followed = send(moved);
    ASSERT_TRUE(followed) << followed.error().report();
    EXPECT_EQ(followed->body, "at /new: once");
}

TEST_F(HttpClientTest, TakesTheProxyFromTheEnvironmentUnlessToldNotTo) {
    LoopbackServer proxy{ctx_.get_executor(),
                         [](const ReceivedRequest&) { return ScriptedReply{.body = "via proxy"}; }};
    // http_proxy points at a second loopback server. The other proxy and no-proxy variables are
    // given std::nullopt for the scope of env.
    testing::ScopedEnv env{{{"http_proxy", proxy.base_url()},
                            {"HTTP_PROXY", std::nullopt},
                            {"ALL_PROXY", std::nullopt},
                            {"all_proxy", std::nullopt},
                            {"NO_PROXY", std::nullopt},
                            {"no_proxy", std::nullopt}}};
    auto through = send(Request::get(url("/p")));
    ASSERT_TRUE(through) << through.error().report();
    EXPECT_EQ(through->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A request through a proxy carries the absolute URL as its target, which is why the proxy saw
    // url("/p") rather than "/p".
    EXPECT_EQ(proxy.requests()[0].target, url("/p"));

    // Proxy::none ignores the variable. The answer is the fixture's default echo of an empty body,
    // and the proxy's count stays at one.
    client_ = HttpClient::create(ctx_.get_executor(), {.proxy = HttpClientSettings::Proxy::none});
    auto direct = send(Request::get(url("/p")));
    ASSERT_TRUE(direct) << direct.error().report();
    EXPECT_EQ(direct->body, "echo:");
    EXPECT_EQ(proxy.requests().size(), 1u);
    proxy.stop();
}

// 64 coroutines share one context run by four threads. Each reply is delayed 100 ms, so running
// them one after another would take 6.4 s, and finishing under 3 s shows they overlap.
TEST(HttpClientThreads, ManyConcurrentRequestsOnSeveralThreads) {
    asio::io_context ctx;
    LoopbackServer server{ctx.get_executor(),
                          [](const ReceivedRequest& r) { return ScriptedReply{.body = r.body, .delay = 100ms}; }};
    auto client = HttpClient::create(ctx.get_executor());
    constexpr int count = 64;
    std::atomic<int> pending{count};
    std::atomic<int> good{0};
    auto one = [&](int i) -> asio::awaitable<void> {
        auto answer = co_await client->send(Request::post(server.base_url() + "/n", std::to_string(i)));
        // The echoed body must match the coroutine's own index, so answers delivered to the wrong
        // request count as failures.
        if (answer && answer->body == std::to_string(i)) ++good;
        // The atomic decrement reaches zero in exactly one coroutine, and only that one stops the
        // context.
        if (--pending == 0) ctx.stop();
    };
    for (int i = 0; i < count; ++i) asio::co_spawn(ctx, one(i), asio::detached);
    asio::steady_timer deadline{ctx, 10s};
    // This timer stops the context after 10 s if some requests never finish.
    deadline.async_wait([&](boost::system::error_code ec) {
        if (!ec) ctx.stop();
    });
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { ctx.run(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), count);
    // Concurrent, not one after the other (which would take 6.4 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    deadline.cancel();
    server.stop();
    client.reset();
    // After stop, run returns at once until restart is called. The 200 ms run lets handlers posted
    // by the teardown complete.
    ctx.restart();
    ctx.run_for(200ms);
}

}  // namespace
}  // namespace quorvex::net
