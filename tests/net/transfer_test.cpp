// What keeps one request from holding its caller for ever or filling memory:
// the stall limit, TCP keep-alive and the bound on an answer's body.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/async.hpp"
#include "support/loopback_server.hpp"

namespace quorvex::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::run_with_deadline;
using testing::ScriptedReply;

// Completion token that hands back each awaited operation's error code as the first element of a
// tuple instead of throwing, so the server and the timer below test the error code directly; it is
// non-zero, and so true, only on failure.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// The shortest stall limit libcurl can measure.
constexpr std::chrono::seconds test_stall_limit{1};
// A reply held back far past any test's deadline: a peer that never answers.
constexpr std::chrono::milliseconds never = std::chrono::hours(1);

// The timer runs on the calling coroutine's own executor; the wait's outcome is dropped, so a
// cancelled pause just ends early.
asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
    asio::steady_timer timer{co_await asio::this_coro::executor, how_long};
    (void)co_await timer.async_wait(as_tuple);
}

// Whether a socket of this process connected to `port` on loopback has SO_KEEPALIVE set;
// none when no such socket is open.
std::optional<bool> keepalive_towards(std::uint16_t port) {
    // Looks through every open descriptor listed under /proc/self/fd; an unreadable /proc gives no
    // value as well.
    std::optional<bool> found;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return found;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // Names that are not numbers, such as "." and "..", turn into 0 under atoi and are skipped
        // here along with the standard streams.
        if (fd <= 2) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // getpeername fails on anything that is not a connected socket. The server's accepted
        // socket has the client's port as its peer, so only the client's side of a connection
        // matches.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        socklen_t size = sizeof on;
        // When several sockets match, the last one read decides; a failing getsockopt keeps the
        // earlier finding.
        if (::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size) == 0) found = on != 0;
    }
    ::closedir(fds);
    return found;
}

// Members are built in order: ctx_ first, so the server and client get a live executor. The server
// calls reply_ on each request, so a test must set reply_ before it sends anything.
class StallLimitTest : public ::testing::Test {
protected:
    asio::io_context ctx_;
    std::function<ScriptedReply(const ReceivedRequest&)> reply_;
    LoopbackServer server_{ctx_.get_executor(), [this](const ReceivedRequest& r) { return reply_(r); }};
    // A one-second stall limit, so stalls show within a test's deadline.
    std::shared_ptr<HttpClient> client_ = HttpClient::create(ctx_.get_executor(), {.stall_limit = test_stall_limit});

    // Stops the server and drops the client before the members go, and so before ctx_, which is
    // declared first and destroyed last.
    ~StallLimitTest() override {
        server_.stop();
        client_.reset();
    }
};

TEST_F(StallLimitTest, ASilentConnectionEndsTheRequestAndOneThatMovesDoesNot) {
    // may_stay_silent lets a request stay quiet past the limit; kind is the failure expected, and
    // outer is the outermost text of the error chain.
    struct Case {
        std::string_view name;
        ScriptedReply reply;
        bool may_stay_silent = false;
        std::optional<HttpErrorKind> kind{};  // none: the answer arrives whole
        std::string_view outer{};
    };
    // Slower than a byte a second never happens here; a pause longer than the limit does.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> trickle;
    // Six bytes spaced 300 ms apart take about 1.8 s in all, longer than the one-second limit, yet
    // no single gap reaches it.
    for (int i = 0; i < 6; ++i) trickle.emplace_back(300ms, "x");
    const Case cases[] = {
        {"no answer at all", ScriptedReply{.body = "late", .delay = never}, false, HttpErrorKind::no_response,
         "error sending HTTP request"},
        {"the body stops half way", ScriptedReply{.chunks = {{0ms, "part"}, {never, "rest"}}}, false,
         HttpErrorKind::body_interrupted, "error reading HTTP response body"},
        {"a body that trickles for longer than the limit", ScriptedReply{.chunks = trickle}},
        {"a long poll answered after a silence past the limit", ScriptedReply{.body = "late", .delay = 2000ms}, true},
    };
    // Each row waits out a limit or a silence of its own, so the rows run at once, each on a
    // path that names it: the test lasts as long as its longest row, not as all of them.
    constexpr std::size_t ROWS = std::size(cases);
    // The request path picks the row: a target of "/2" gives substr(1) = "2", which selects
    // cases[2].reply.
    reply_ = [&](const ReceivedRequest& r) { return cases[std::stoul(r.target.substr(1))].reply; };
    struct Outcome {
        // Kept optional, so a row that never finished shows as having no answer rather than as a
        // default result.
        std::optional<Result<Response>> answer;
        std::chrono::steady_clock::duration took{};
    };
    std::array<Outcome, ROWS> outcomes;
    // Sends GET base_url/i with the row's silence flag and records the result and how long it
    // took.
    auto row = [&](std::size_t i) -> asio::awaitable<void> {
        Request request = Request::get(fmt::format("{}/{}", server_.base_url(), i));
        request.may_stay_silent = cases[i].may_stay_silent;
        const auto started = std::chrono::steady_clock::now();
        auto answer = co_await client_->send(request);
        outcomes[i] = {std::move(answer), std::chrono::steady_clock::now() - started};
    };
    // Ties the hand-written && chain below to the size of the table, so adding a row without
    // awaiting it fails the build.
    static_assert(ROWS == 4, "every row is awaited below");
    auto all_rows = [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // The awaitable && runs all four rows at once and completes only when every one of them
        // has.
        co_await (row(0) && row(1) && row(2) && row(3));
    };
    run_with_deadline(ctx_, all_rows(), 20s);
    for (std::size_t i = 0; i < ROWS; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(outcomes[i].answer.has_value());
        const Result<Response>& answer = *outcomes[i].answer;
        const auto took = outcomes[i].took;
        // A row with no expected kind must succeed. The trickle is the only success case with
        // chunks, so its body is six 'x'.
        if (!c.kind) {
            ASSERT_TRUE(answer) << answer.error().report();
            EXPECT_EQ(answer->body, c.reply.chunks.empty() ? c.reply.body : std::string(6, 'x'));
            continue;
        }
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), static_cast<std::uint32_t>(*c.kind)) << answer.error().report();
        EXPECT_EQ(answer.error().text(), c.outer);
        // The chain has two links: the outer text, then the cause, which says "too slow".
        ASSERT_EQ(answer.error().chain().size(), 2u);
        EXPECT_NE(answer.error().chain()[1].find("too slow"), std::string::npos) << answer.error().report();
        // At least the limit, but far below the hour-long hold-back, which shows that the stall
        // limit ended the request.
        EXPECT_GE(took, test_stall_limit);
        EXPECT_LT(took, 10s);
    }
}

TEST_F(StallLimitTest, RequestConnectionsKeepTcpKeepAliveOn) {
    // The answer is held back 500 ms, so the connection is still open when it is inspected at 200
    // ms.
    reply_ = [](const ReceivedRequest&) { return ScriptedReply{.body = "late", .delay = 500ms}; };
    std::optional<bool> keepalive;
    auto exchange = [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto look = [&]() -> asio::awaitable<void> {
            co_await pause(200ms);  // the connection is open and waits for its answer
            keepalive = keepalive_towards(server_.port());
        };
        // Both run together; the && result is just the send's answer, since look yields nothing.
        auto answer = co_await (client_->send(Request::get(server_.base_url() + "/x")) && look());
        EXPECT_TRUE(answer) << answer.error().report();
    };
    run_with_deadline(ctx_, exchange());
    // No value means no client socket towards the server's port was found at 200 ms.
    ASSERT_TRUE(keepalive.has_value()) << "no connection to the server was open";
    EXPECT_TRUE(*keepalive);
}

// Answers every request with `head`, then writes body bytes for as long as the
// client takes them, counting what it wrote.
class EndlessServer {
public:
    // The state is shared with the detached coroutine, so it outlives this object for as long as
    // serve still runs. Only one connection is ever accepted.
    EndlessServer(asio::io_context& ctx, std::string head) : state_(std::make_shared<State>(ctx)) {
        asio::co_spawn(ctx, serve(state_, std::move(head)), asio::detached);
    }
    // Closing the acceptor cancels an accept that is still pending, so serve returns when no
    // client came.
    ~EndlessServer() { state_->acceptor.close(); }

    // The port was chosen by the OS when the acceptor bound to port 0.
    std::string url() const { return fmt::format("http://127.0.0.1:{}/big", state_->acceptor.local_endpoint().port()); }
    std::size_t written() const { return state_->written; }
    bool ended() const { return state_->ended; }

private:
    struct State {
        explicit State(asio::io_context& ctx) : acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0}) {}
        asio::ip::tcp::acceptor acceptor;
        std::size_t written = 0;
        bool ended = false;
    };

    static asio::awaitable<void> serve(std::shared_ptr<State> state, std::string head) {
        // Each binding is an error code: non-zero means failure, and the coroutine stops.
        auto [accepted, socket] = co_await state->acceptor.async_accept(as_tuple);
        if (accepted) co_return;
        asio::streambuf request;
        // Reads only up to the end of the request head; anything after it is ignored.
        auto [read, n] = co_await asio::async_read_until(socket, request, "\r\n\r\n", as_tuple);
        if (read) co_return;
        // A failed head write leaves sent set, so the body loop never starts.
        auto [sent, m] = co_await asio::async_write(socket, asio::buffer(head), as_tuple);
        // A block of 64 << 10 = 65536 bytes.
        const std::string block(64 << 10, 'z');
        // Writes until a write fails, which happens once the client has closed. The count includes
        // what the failing write got out before its error.
        while (!sent) {
            auto [wrote, count] = co_await asio::async_write(socket, asio::buffer(block), as_tuple);
            sent = wrote;
            state->written += count;
        }
        // Tells the test that the server has seen the client leave.
        state->ended = true;
    }

    std::shared_ptr<State> state_;
};

TEST(AnswerSizeBound, AnAnswerPastTheBoundFailsWithoutBeingReadToItsEnd) {
    // bound is 4 << 20 = 4194304 bytes, and slack is 16 MiB.
    constexpr std::size_t bound = 4 << 20;
    // Loopback socket buffers hold a few megabytes the client never reads.
    constexpr std::size_t slack = 16 << 20;
    // The announced head claims 100000000000 bytes, far past the bound. The unannounced head gives
    // no length, so the body runs until the connection closes and the client has to count.
    constexpr std::string_view announced = "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n";
    constexpr std::string_view unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string_view name;
        std::string_view head;
        bool bound_by_reader;  // read_all's bound rather than the request's
        // most_written is the ceiling on what the server may write before it sees the client
        // leave. Only the first case stays within the slack alone, since it is refused by its
        // header.
        std::size_t most_written;
    };
    const Case cases[] = {
        {"announced by its length", announced, false, slack},
        {"streamed until the connection closes", unannounced, false, bound + slack},
        {"read whole from a stream, announced", announced, true, bound + slack},
        {"read whole from a stream, unannounced", unannounced, true, bound + slack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context and server for each case, so counts and connections never mix.
        asio::io_context ctx;
        EndlessServer server{ctx, std::string(c.head)};
        auto client = HttpClient::create(ctx.get_executor(), {.proxy = HttpClientSettings::Proxy::none});
        Request request = Request::get(server.url());
        // The request carries the bound only when the stream reader does not apply it itself.
        if (!c.bound_by_reader) request.max_body_bytes = bound;
        // Either sends the request and takes the whole body, or opens a stream and reads it whole
        // under read_all's bound.
        auto read = [&]() -> asio::awaitable<Result<std::string>> {
            if (!c.bound_by_reader) {
                auto whole = co_await client->send(request);
                if (!whole) co_return std::move(whole).error();
                co_return std::move(whole->body);
            }
            auto stream = co_await client->open(request);
            if (!stream) co_return std::move(stream).error();
            auto rest = co_await stream->read_all(bound);
            co_return rest;
        };
        auto answer = run_with_deadline(ctx, read(), 20s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), static_cast<std::uint32_t>(HttpErrorKind::too_large))
            << answer.error().report();
        EXPECT_EQ(answer.error().joined(),
                  fmt::format("error reading HTTP response body: the answer is larger than {} bytes", bound));
        // The server learns the client has gone, having written little past the bound.
        run_with_deadline(ctx, [&]() -> asio::awaitable<void> {
            while (!server.ended()) co_await pause(10ms);
        }());
        EXPECT_LT(server.written(), c.most_written);
    }

    // Up to the bound, an answer is whole.
    asio::io_context ctx;
    // A body of exactly the bound's size succeeds, so the bound is inclusive.
    LoopbackServer server{ctx.get_executor(),
                          [&](const ReceivedRequest&) { return ScriptedReply{.body = std::string(bound, 'a')}; }};
    auto client = HttpClient::create(ctx.get_executor(), {.proxy = HttpClientSettings::Proxy::none});
    Request request = Request::get(server.base_url() + "/fits");
    request.max_body_bytes = bound;
    auto answer = run_with_deadline(ctx, client->send(request), 20s);
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_EQ(answer->body.size(), bound);
    server.stop();
}

}  // namespace
}  // namespace quorvex::net
