// The bridge's relay against a scripted hub on loopback: how each run ends,
// what reaches standard output, and what the hub sees of heartbeats and the
// final DELETE.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "async/async_io.hpp"
#include "bridge/relay.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/payload_json.hpp"
#include "support/async.hpp"
#include "support/drain_fd.hpp"
#include "support/json_texts.hpp"
#include "support/linked_transport.hpp"
#include "support/loopback_server.hpp"

namespace quorvex::bridge {
namespace {

using namespace std::chrono_literals;
using mcp::Json;
using quorvex::testing::LinkedTransport;
using quorvex::testing::LoopbackServer;
using quorvex::testing::ReceivedRequest;
using quorvex::testing::ScriptedReply;
using ReplyHandler = LoopbackServer::Handler;

// The client id given to the relay. Every /clients/ target the checks expect is built from it,
// such as /clients/4242/heartbeat and DELETE /clients/4242.
constexpr std::uint32_t bridge_id = 4242;

// Returns the id of a JSON-RPC request in the body. Notifications, responses and non-object bodies
// give nullopt, and the non-throwing parse turns malformed text into a discarded value, which is
// not an object.
std::optional<Json> request_id(const ReceivedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("id") || !body.contains("method")) return std::nullopt;
    return body["id"];
}

// A result response whose result echoes the id, so output shows which request an answer belongs
// to; for example, id 3 gives result {"answered":3}.
std::string answer_text(const Json& id) { return mcp::dump(mcp::result_response(id, Json{{"answered", id}})); }

// The hub at its plainest: requests answered as JSON, notifications with 202, /clients/... with 200.
ScriptedReply plain_hub(const ReceivedRequest& request) {
    // Heartbeats and DELETE under /clients/ get the default reply, the 200 that the comment above
    // names.
    if (request.target.starts_with("/clients/")) return {};
    auto id = request_id(request);
    // No id means a notification or a response, which is taken with 202 and no body.
    if (!id) return {.status = 202};
    return {.headers = {{"Content-Type", "application/json"}}, .body = answer_text(*id)};
}

// The answer as one event of a stream whose head comes at once and whose event comes `after`.
ScriptedReply streamed(const ReceivedRequest& request, std::chrono::milliseconds after) {
    // The comment line is sent at 0 ms so the stream's head reaches the relay before the answer.
    // The dereference assumes the request carries an id.
    return {.headers = {{"Content-Type", "text/event-stream"}},
            .chunks = {{0ms, ": open\n\n"}, {after, "data: " + answer_text(*request_id(request)) + "\n\n"}}};
}

// Every MCP post refused with `status` and `body`; /clients/... as the plain hub.
ReplyHandler refusing(unsigned status, std::string content_type, std::string body) {
    // The arguments are captured by value so the handler outlives this call. /clients/ requests
    // still succeed, so only the MCP post is refused.
    return [=](const ReceivedRequest& request) {
        if (request.target.starts_with("/clients/")) return plain_hub(request);
        return ScriptedReply{.status = status, .headers = {{"Content-Type", content_type}}, .body = body};
    };
}

constexpr std::string_view busy_text = "Too many request bodies are being read at once; try again shortly\n";

// The hub's answer while its body budget is spent: the message was not read.
ScriptedReply busy() {
    return {.status = 503,
            .headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", "1"}},
            .body = std::string{busy_text}};
}

// MCP requests answered 503 `times` times, then as the plain hub.
ReplyHandler busy_for(int times) {
    // One counter is shared by every copy of the handler, and posts 0..times-1 are refused. For
    // example, busy_for(2) answers the first two requests with 503 and the third as the plain hub.
    auto seen = std::make_shared<std::atomic<int>>(0);
    return [=](const ReceivedRequest& request) {
        // Notifications, responses and /clients/ requests are never counted; only requests with an
        // id use up the refusals.
        if (request.target.starts_with("/clients/") || !request_id(request)) return plain_hub(request);
        return seen->fetch_add(1) < times ? busy() : plain_hub(request);
    };
}

// Only MCP requests with an id reach answer. Heartbeats, DELETE, notifications and responses keep
// the plain replies.
ReplyHandler mcp_posts(std::function<ScriptedReply(const ReceivedRequest&)> answer) {
    return [answer](const ReceivedRequest& request) {
        if (request.target.starts_with("/clients/") || !request_id(request)) return plain_hub(request);
        return answer(request);
    };
}

// How many requests went to the MCP endpoint of the relay cases.
long mcp_posts_seen(const std::vector<ReceivedRequest>& requests) {
    // Only the exact target counts, so a DELETE of the MCP session at /mcp?agent=bob counts as
    // well, while /clients/ requests never do.
    return std::count_if(requests.begin(), requests.end(),
                         [](const ReceivedRequest& r) { return r.target == "/mcp?agent=bob"; });
}

std::string request_line(int id, std::string_view method = "tools/call") {
    // One newline-terminated line, as the relay reads standard input. The method defaults to
    // tools/call and params is always an empty object.
    return mcp::dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", Json::object()}}) + "\n";
}

// Requests first..last, one line each, as one piece of input.
std::string burst(int first, int last) {
    // All lines go into one string so that feed writes them in a single write call; for example,
    // burst(1, 3) gives three ping lines with ids 1, 2 and 3.
    std::string lines;
    for (int id = first; id <= last; ++id) lines += request_line(id, "ping");
    return lines;
}

// The same inclusive range as burst, as the ids expected on standard output.
std::vector<int> ids(int first, int last) {
    std::vector<int> out;
    for (int id = first; id <= last; ++id) out.push_back(id);
    return out;
}

// One piece of standard input and its offset from the moment feed starts.
struct Written {
    std::chrono::milliseconds at;
    std::string text;
};

// The drain of the cases that do not show the drain itself: room for a loopback answer
// after the end of input, and far less than the bridge's own.
constexpr std::chrono::milliseconds SHORT_DRAIN = 200ms;

// One row of EndsOfTheRelay. Its defaults describe a normal end with one final DELETE, no answers
// written and a run of at most 5 s.
struct RelayCase {
    std::string_view name;
    std::vector<Written> input{};                    // written to standard input at those times
    std::optional<std::chrono::milliseconds> eof{};  // when standard input closes; none: at once
    // How long the relay keeps waiting for answers after standard input ends.
    std::chrono::milliseconds drain = SHORT_DRAIN;
    ReplyHandler hub;
    HeartbeatTiming timing{};
    mcp::BusyRetry busy_retry{};
    bool stdout_closed = false;
    std::string error{};          // the error's report; empty: a normal end
    int deletes = 1;              // DELETE /clients/4242 sent (1: as the last request)
    std::vector<int> answered{};  // ids whose answers reach standard output
    // Bounds on the measured wall time of relay_stdio, from the start of the run to its result.
    std::chrono::milliseconds at_least{0}, at_most{5s};
    // Extra checks on every request the hub saw. It does nothing by default.
    std::function<void(const std::vector<ReceivedRequest>&)> check = [](const std::vector<ReceivedRequest>&) {};
};

// Owns both ends of a close-on-exec pipe. An end becomes -1 once closed, so an explicit close
// followed by the destructor closes each descriptor only once.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() { close_both(); }
    void close_read() { reset(read); }
    void close_write() { reset(write); }
    void close_both() { close_read(), close_write(); }
    static void reset(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Writes each piece at its offset from the start, then closes the write end at eof (at once when
// eof is none), which is what gives the relay end of input. The pipe is shared so that it outlives
// this coroutine.
boost::asio::awaitable<void> feed(std::shared_ptr<Pipe> in, std::vector<Written> input,
                                  std::optional<std::chrono::milliseconds> eof) {
    boost::asio::steady_timer timer{co_await boost::asio::this_coro::executor};
    const auto start = std::chrono::steady_clock::now();
    for (const auto& piece : input) {
        timer.expires_at(start + piece.at);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // A case may already have closed the write end, and then its pieces are skipped.
        if (in->write >= 0) {
            EXPECT_EQ(::write(in->write, piece.text.data(), piece.text.size()), ssize_t(piece.text.size()));
        }
    }
    // eof counts from the same start. An eof earlier than the last piece's offset fires at once,
    // so input closes right after that piece is written.
    timer.expires_at(start + eof.value_or(0ms));
    co_await timer.async_wait(boost::asio::use_awaitable);
    in->close_write();
}

// Collects the integer id of every newline-ended output line that parses as an object holding one.
// Batch arrays, ids that are not integers and text after the last newline are left out.
std::vector<int> answered_ids(const std::string& output) {
    std::vector<int> ids;
    std::size_t start = 0;
    for (auto end = output.find('\n'); end != std::string::npos; start = end + 1, end = output.find('\n', start)) {
        const Json line = Json::parse(output.substr(start, end - start), nullptr, false);
        if (line.is_object() && line.contains("id") && line["id"].is_number_integer())
            ids.push_back(line["id"].get<int>());
    }
    return ids;
}

class BridgeRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // a closed stdout must be an error value
};

// The hub end of a linked pair: what it receives is kept in `got`; each request is answered
// `after` its arrival, a batch with one array, in the order they came; once `ends_after`
// payloads have come (none: never) this end closes.
boost::asio::awaitable<void> linked_hub(std::shared_ptr<LinkedTransport> hub, std::shared_ptr<std::vector<Json>> got,
                                        std::chrono::milliseconds after, std::optional<int> ends_after) {
    // ends_after is compared with the number of payloads taken before each receive. With
    // ends_after 1, the first payload is received and answered, and the next turn closes this end.
    for (int taken = 0;; ++taken) {
        if (ends_after == taken) {
            co_await hub->close();
            co_return;
        }
        auto received = co_await hub->receive();
        // A failed or empty receive means the peer's side is gone, so the hub stops.
        if (!received || !*received) co_return;
        got->push_back(mcp::payload_json(**received));
        std::vector<Json> answers;
        // Only requests are answered. Notifications are recorded in got but get no reply, and the
        // loop moves on.
        for (const auto& message : (*received)->messages)
            if (message.is_request()) answers.push_back(Json::parse(answer_text(message.id())));
        if (answers.empty()) continue;
        // A sleep that did not complete ends the hub without sending.
        const bool slept = co_await sleep_for(after);
        if (!slept) co_return;
        // A batch payload is answered with an array even when it holds one answer; a single
        // message gets the bare answer.
        Json answer = (*received)->batch ? Json(answers) : answers.front();
        auto sent = co_await hub->send(std::move(answer));
        if (!sent) co_return;
    }
}

// Every payload `end` receives until its peer's end, each as one JSON value.
boost::asio::awaitable<std::vector<Json>> receive_all(std::shared_ptr<LinkedTransport> end) {
    // Stops at the first receive that fails or yields nothing, which happens once the other end of
    // the pair has closed.
    std::vector<Json> all;
    for (;;) {
        auto received = co_await end->receive();
        if (!received || !*received) co_return all;
        all.push_back(mcp::payload_json(**received));
    }
}

// The relay between two transports, with in-memory ones on both sides: the test plays the
// client (its messages sent at once, then its input closed, or left open) and the hub.
TEST_F(BridgeRelayTest, TheRelayPipesOneTransportIntoTheOther) {
    // Each row wires the relay between two linked pairs. A coroutine plays the client and
    // linked_hub plays the hub, while relay gets the middle ends. The hub's record and the
    // client's received payloads are then compared with the row.
    const Json request1 = Json::parse(request_line(1));
    const Json cancelled =
        Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}};
    struct Case {
        std::string_view name;
        std::vector<Json> client_sends{};
        bool input_ends = true;  // after what the client sent
        std::chrono::milliseconds answer_after{0};
        std::optional<int> hub_ends_after{};  // requests taken before the hub's end closes; none: never
        std::optional<std::string> hub_failure{};
        // The wait after the client's input ends. With an answer due at 30 ms, the 100 ms drain
        // lets it through; one due at 400 ms arrives too late and is dropped.
        std::chrono::milliseconds drain{100};
        std::string error{};  // the relay's error report; empty: a normal end
        std::vector<Json> hub_gets{};
        std::vector<Json> client_gets{};
    };
    const Case cases[] = {
        {.name = "an answer within the drain after the end of input reaches the client",
         .client_sends = {request1},
         .answer_after = 30ms,
         .hub_gets = {request1},
         .client_gets = {Json::parse(answer_text(Json(1)))}},
        {.name = "an answer later than the drain is not relayed, and the end is a normal one",
         .client_sends = {request1},
         .answer_after = 400ms,
         .hub_gets = {request1}},
        {.name = "nothing from the client: the drain alone ends the relay", .drain = 20ms},
        {.name = "a notification goes on, and the drain ends the relay",
         .client_sends = {cancelled},
         .hub_gets = {cancelled}},
        {.name = "a batch's members that are not messages are answered here, and only the messages go on",
         .client_sends = {Json::array({request1, 7})},
         .hub_gets = {Json::array({request1})},
         .client_gets = {mcp::parse_payload("[7]")->invalid_answers.front(),
                         Json::array({Json::parse(answer_text(Json(1)))})}},
        {.name = "the hub's side ends while the client's input is open: a normal end",
         .client_sends = {request1},
         .input_ends = false,
         .hub_ends_after = 1,
         .hub_gets = {request1},
         .client_gets = {Json::parse(answer_text(Json(1)))}},
        {.name = "the hub's side fails: an error end naming the hub",
         .client_sends = {request1},
         .input_ends = false,
         .answer_after = 1s,
         .hub_failure = "the hub broke the protocol",
         .error = "forwarding a request to the hub\n\nCaused by:\n    the hub broke the protocol",
         .hub_gets = {request1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context ctx;
        auto [client, client_side] = LinkedTransport::create_pair();
        auto [hub_side, hub] = LinkedTransport::create_pair();
        // The client coroutine sends everything first, then sets the hub failure if any, then ends
        // its input. With input_ends false, the relay can only end from the hub side.
        boost::asio::co_spawn(
            ctx,
            [](std::shared_ptr<LinkedTransport> client_end, std::shared_ptr<LinkedTransport> hub_end,
               std::vector<Json> sends, bool input_ends,
               std::optional<std::string> failure) -> boost::asio::awaitable<void> {
                for (auto& message : sends) {
                    auto sent = co_await client_end->send(std::move(message));
                    EXPECT_TRUE(sent);
                }
                // Set after the sends, so the request has reached the hub by then, as hub_gets
                // expects.
                if (failure) hub_end->send_failure(Error(*failure));
                if (input_ends) client_end->finish_sending();
            }(client, hub, c.client_sends, c.input_ends, c.hub_failure),
            boost::asio::detached);
        auto got = std::make_shared<std::vector<Json>>();
        boost::asio::co_spawn(ctx, linked_hub(hub, got, c.answer_after, c.hub_ends_after), boost::asio::detached);
        // relay gets the far ends of both pairs. The 5 s deadline bounds a relay that never ends.
        auto result = quorvex::testing::run_with_deadline(ctx, relay(*client_side, *hub_side, "the hub", c.drain), 5s);
        EXPECT_EQ(result ? std::string{} : result.error().report(), c.error);
        EXPECT_EQ(*got, c.hub_gets);
        // The client-facing end is closed so that receive_all can end once it has taken everything
        // the relay wrote to it.
        quorvex::testing::run_with_deadline(ctx, client_side->close());
        EXPECT_EQ(quorvex::testing::run_with_deadline(ctx, receive_all(client)), c.client_gets);
    }
}

// Each row runs relay_stdio against a LoopbackServer, feeding standard input through a pipe. It
// checks the error report, the timing bounds, the answered ids on standard output and where DELETE
// /clients/4242 falls among the hub's requests.
TEST_F(BridgeRelayTest, EndsOfTheRelay) {
    const auto ask = [](int id) { return Written{0ms, request_line(id)}; };
    // In the retry rows, busy_for(2) makes the relay post three times before it gets an answer.
    // With a 400 ms window and pauses of 50 to 100 ms, the busy hub sees at least four posts
    // before the refusal becomes the error. The 500 gets no retry, so one post is seen and the end
    // comes within 1 s.
    const RelayCase cases[] = {
        {.name = "empty input: DELETE after 500 ms",
         .drain = RelayOptions{}.drain,
         .hub = plain_hub,
         .at_least = 500ms,
         .at_most = 1500ms,
         .check = [](const std::vector<ReceivedRequest>& requests) { EXPECT_EQ(requests.size(), 2u); }},
        {.name = "an answer within the drain after the end of input is written",
         .input = {ask(1)},
         .hub = mcp_posts([](const ReceivedRequest& r) { return streamed(r, 100ms); }),
         .answered = {1},
         .at_least = 300ms},
        {.name = "an answer later than the drain after the end of input is not written",
         .input = {ask(1)},
         .hub = mcp_posts([](const ReceivedRequest& r) { return streamed(r, 1000ms); }),
         .at_least = 200ms,
         .at_most = 900ms},
        {.name = "a cancellation and a second request pass while the first waits",
         .input = {ask(1),
                   {50ms, mcp::dump(Json{{"jsonrpc", "2.0"},
                                         {"method", "notifications/cancelled"},
                                         {"params", {{"requestId", 1}}}}) +
                              "\n"},
                   {100ms, request_line(2, "ping")}},
         .eof = 300ms,
         .hub = mcp_posts(
             [](const ReceivedRequest& r) { return *request_id(r) == 1 ? streamed(r, 4000ms) : plain_hub(r); }),
         .answered = {2},
         .at_least = 500ms,
         .at_most = 3000ms,
         .check = [](const std::vector<ReceivedRequest>& requests) { EXPECT_EQ(mcp_posts_seen(requests), 3); }},
        {.name = "a burst of requests in one write: each is forwarded and answered",
         .input = {{0ms, burst(1, 20)}},
         .eof = 200ms,
         .hub = plain_hub,
         .answered = ids(1, 20),
         .at_least = 400ms,
         .at_most = 3s},
        {.name = "the hub side ends while input is open: normal end",
         .input = {ask(1)},
         .eof = 8s,
         .hub = mcp_posts([](const ReceivedRequest&) {
             // The stream's head comes after 100 ms, then the connection drops mid-stream. Input
             // stays open until 8 s, yet the run must end normally within 3 s.
             return ScriptedReply{.headers = {{"Content-Type", "text/event-stream"}},
                                  .chunks = {{100ms, ": open\n\n"}},
                                  .drop_mid_stream = true};
         }),
         .at_most = 3s},
        {.name = "a failed send: error end without DELETE",
         .input = {ask(1)},
         .hub = mcp_posts([](const ReceivedRequest&) { return ScriptedReply{.drop = true}; }),
         .error =
             "forwarding a request to {url}\n\nCaused by:\n    0: posting a message to the server\n    1: error sending "
             "HTTP request\n    2: Empty reply from server",
         .deletes = 0},
        {.name = "stdout closed: error end without DELETE",
         .input = {ask(1)},
         .eof = 3s,
         .hub = plain_hub,
         .stdout_closed = true,
         .error = "writing a hub response to stdout\n\nCaused by:\n    writing standard output: Broken pipe",
         .deletes = 0,
         .at_most = 2s},
        {.name = "a 3xx is not followed: the message was not taken, error end without DELETE",
         .input = {ask(1)},
         .eof = 3s,
         .hub =
             [](const ReceivedRequest& r) {
                 // Every reply is a redirect to /moved: 302 for /clients/ and 307 for the MCP
                 // post. The error names 307, and no request may reach /moved.
                 return ScriptedReply{.status = r.target.starts_with("/clients/") ? 302u : 307u,
                                      .headers = {{"Location", "/moved"}}};
             },
         .error = "forwarding a request to {url}\n\nCaused by:\n    the server refused the message with HTTP 307",
         .deletes = 0,
         .at_most = 2s,
         .check =
             [](const std::vector<ReceivedRequest>& requests) {
                 for (const auto& r : requests) EXPECT_NE(r.target, "/moved");
             }},
        // A refusal without a JSON-RPC answer ends the bridge at once, whatever the message was.
        {.name = "a 503 twice, then the answer: the request is answered",
         .input = {ask(1)},
         .eof = 200ms,
         .hub = busy_for(2),
         .answered = {1},
         .at_least = 400ms,
         .at_most = 3s,
         .check = [](const std::vector<ReceivedRequest>& requests) { EXPECT_EQ(mcp_posts_seen(requests), 3); }},
        {.name = "a hub busy past the retry window: refused as any other refusal",
         .input = {ask(1)},
         .eof = 3s,
         .hub = busy_for(1000),
         .busy_retry = {.window = 400ms, .first_pause = 50ms, .longest_pause = 100ms},
         .error = "forwarding a request to {url}\n\nCaused by:\n    0: the server refused the message with HTTP 503\n"
                  "    1: Too many request bodies are being read at once; try again shortly",
         .deletes = 0,
         .at_least = 300ms,
         .at_most = 2s,
         .check = [](const std::vector<ReceivedRequest>& requests) { EXPECT_GE(mcp_posts_seen(requests), 4); }},
        // Only the start of a 503's text is read before the message is offered again: a busy
        // answer whose body runs on (here it would end only after the run) does not hold the bridge.
        {.name = "a 503 whose body does not end, then the answer: the request is answered",
         .input = {ask(1)},
         .eof = 200ms,
         .hub =
             [seen = std::make_shared<std::atomic<int>>(0)](const ReceivedRequest& r) {
                 // Only the first MCP request gets the unending 503, since the shared counter
                 // makes every later request plain.
                 if (r.target.starts_with("/clients/") || !request_id(r) || seen->fetch_add(1) > 0) return plain_hub(r);
                 // 64 KiB of body is sent at once, and the body ends only after 20 s, far past the
                 // 3 s bound. The second post must therefore start without waiting for the first
                 // body's end.
                 return ScriptedReply{.status = 503,
                                      .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                                      .chunks = {{0ms, std::string(64 << 10, 'b')}, {20s, "end\n"}}};
             },
         .answered = {1},
         .at_least = 400ms,
         .at_most = 3s,
         .check = [](const std::vector<ReceivedRequest>& requests) { EXPECT_EQ(mcp_posts_seen(requests), 2); }},
        {.name = "a 500, the neighbour of 503, is a refusal at once",
         .input = {ask(1)},
         .eof = 3s,
         .hub = refusing(500, "text/plain", "broken\n"),
         .error = "forwarding a request to {url}\n\nCaused by:\n    0: the server refused the message with HTTP 500\n"
                  "    1: broken",
         .deletes = 0,
         .at_most = 1s,
         .check = [](const std::vector<ReceivedRequest>& requests) { EXPECT_EQ(mcp_posts_seen(requests), 1); }},
        {.name = "a refused notification",
         .input = {{0ms, mcp::dump(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) + "\n"}},
         .eof = 3s,
         .hub = refusing(400, "text/plain", "Bad Request: no session\r\n"),
         .error = "forwarding a request to {url}\n\nCaused by:\n    0: the server refused the message with HTTP 400\n"
                  "    1: Bad Request: no session",
         .deletes = 0,
         .at_most = 2s},
        {.name = "a 202 to a response is acceptance",
         .input = {{0ms, mcp::dump(mcp::result_response(Json("s-1"), Json::object())) + "\n"}},
         .hub = plain_hub,
         .check = [](const std::vector<ReceivedRequest>& requests) { EXPECT_EQ(mcp_posts_seen(requests), 1); }},
        {.name = "an event without end: the hub side fails once it passes the bound of a line",
         .input = {ask(1)},
         .eof = 9s,  // later than the failure even where 16 MiB take seconds (under a sanitizer)
         .hub = mcp_posts([](const ReceivedRequest&) {
             // 17 MiB of one unfinished event, more than the 16777216-byte (16 MiB) bound that the
             // expected error names.
             return ScriptedReply{.headers = {{"Content-Type", "text/event-stream"}},
                                  .chunks = {{0ms, "data: " + std::string(17 << 20, 'x')}}};
         }),
         .error = "forwarding a request to {url}\n\nCaused by:\n    0: reading the server's event stream\n"
                  "    1: an event from the server is larger than 16777216 bytes",
         .deletes = 0,
         .at_most = 8s},
        {.name = "an answer past the bound of a line: the hub side fails",
         .input = {ask(1)},
         .eof = 9s,
         .hub = mcp_posts([](const ReceivedRequest&) {
             // 17 MiB of spaces in one JSON body, again past the 16 MiB bound; here the body
             // reader reports it.
             return ScriptedReply{.headers = {{"Content-Type", "application/json"}},
                                  .body = std::string(17 << 20, ' ')};
         }),
         .error = "forwarding a request to {url}\n\nCaused by:\n    0: reading the server's answer\n"
                  "    1: error reading HTTP response body\n    2: the answer is larger than 16777216 bytes",
         .deletes = 0,
         .at_most = 8s},
        {.name = "a hub that never answers /clients/...: heartbeats and DELETE bounded",
         .drain = 500ms,  // long enough for a second heartbeat after the first one's bound
         .hub =
             [](const ReceivedRequest& r) {
                 // Heartbeats and DELETE to /clients/ hang for 20 s. With a 200 ms bound per
                 // heartbeat and a 500 ms drain, the run must still end between 700 and 1500 ms.
                 return r.target.starts_with("/clients/") ? ScriptedReply{.delay = 20s} : plain_hub(r);
             },
         .timing = {.every = 50ms, .bound = 200ms},
         .at_least = 700ms,
         .at_most = 1500ms,
         .check =
             [](const std::vector<ReceivedRequest>& requests) {
                 // With no input every POST is a heartbeat, so a count of two shows the beats went
                 // on after the first one hit its bound.
                 EXPECT_GE(std::count_if(requests.begin(), requests.end(),
                                         [](const ReceivedRequest& r) { return r.method == "POST"; }),
                           2);
             }},
        {.name = "a hub that never answers the close of its session: the exit is bounded as well",
         .input = {ask(1)},
         .hub =
             [](const ReceivedRequest& r) {
                 // The session's DELETE hangs too, so the exit depends on a bound. The
                 // Mcp-Session-Id on every answer gives the relay a session to close.
                 if (r.method == "DELETE" || r.target.starts_with("/clients/")) return ScriptedReply{.delay = 20s};
                 auto answer = plain_hub(r);
                 answer.headers.emplace_back("Mcp-Session-Id", "s-1");
                 return answer;
             },
         .timing = {.every = 50ms, .bound = 200ms},
         .answered = {1},
         .at_least = 600ms,
         .at_most = 1400ms,
         .check =
             [](const std::vector<ReceivedRequest>& requests) {
                 // Exactly one session DELETE reaches the MCP endpoint, and it carries the session
                 // id from the answers.
                 EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                         [](const ReceivedRequest& r) {
                                             return r.method == "DELETE" && r.target == "/mcp?agent=bob" &&
                                                    r.header("Mcp-Session-Id") == "s-1";
                                         }),
                           1);
             }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context ctx;
        // A fresh context and server for each row, so requests() holds only this row's traffic.
        LoopbackServer hub{ctx.get_executor(), c.hub};
        const std::string url = hub.base_url() + "/mcp?agent=bob";
        auto in = std::make_shared<Pipe>();
        Pipe out;
        // With the read end closed, the relay's first write to standard output fails with EPIPE.
        // SIGPIPE, ignored for the suite, no longer kills the process, so this becomes an error
        // value.
        if (c.stdout_closed) out.close_read();
        boost::asio::co_spawn(ctx, feed(in, c.input, c.eof), boost::asio::detached);

        RelayOptions options{.input_fd = in->read,
                             .output_fd = out.write,
                             .drain = c.drain,
                             .heartbeat = c.timing,
                             .busy_retry = c.busy_retry,
                             .client_id = bridge_id};
        const auto start = std::chrono::steady_clock::now();
        // The 10 s deadline lies above every row's at_most, so a slow run shows up as a failed
        // bound rather than a cut-off.
        auto result = quorvex::testing::run_with_deadline(ctx, relay_stdio(url, options), 10s);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const auto requests = hub.requests();

        std::string expected = c.error;
        // The report quotes the URL, whose port is only known at run time, so {url} is filled in
        // here.
        if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
        EXPECT_EQ(result ? std::string{} : result.error().report(), expected);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
        EXPECT_EQ(answered_ids(quorvex::testing::drain(out.read)), c.answered);  // nothing once stdout is closed

        // The first request is always the heartbeat, before any MCP post.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().method, "POST");
        EXPECT_EQ(requests.front().target, "/clients/4242/heartbeat");
        const auto deletes = std::count_if(requests.begin(), requests.end(), [](const ReceivedRequest& r) {
            return r.method == "DELETE" && r.target.starts_with("/clients/");
        });
        EXPECT_EQ(deletes, c.deletes);
        // When one DELETE is expected, it must be the last request. When none is, the last request
        // must be something else.
        EXPECT_EQ(requests.back().method + " " + requests.back().target == "DELETE /clients/4242", c.deletes == 1);
        c.check(requests);
        hub.stop();
    }
}

// What the hub may answer in place of a response, and what the client gets for it: a refusal
// that carries a JSON-RPC answer is that answer; an answer that ends without the response of a
// request is an error for that request's id, unless the client cancelled it. Either way the
// relay goes on: the ping that follows is answered, and the end is a normal one.
TEST_F(BridgeRelayTest, EveryRequestGetsAnAnswerAndTheRelayGoesOn) {
    // json_body answers every post with one status and body. events answers with timed
    // event-stream chunks.
    const auto json_body = [](unsigned status, std::string body) {
        return [=](const ReceivedRequest&) {
            return ScriptedReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
        };
    };
    const auto events = [](std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks) {
        return [=](const ReceivedRequest&) {
            return ScriptedReply{.headers = {{"Content-Type", "text/event-stream"}}, .chunks = chunks};
        };
    };
    // A refusal with a null id, as the hub writes when no single request is meant.
    const auto refusal = [](int code, std::string message) {
        return mcp::error_response(nullptr, mcp::RpcError{code, std::move(message)});
    };
    // The error line the bridge writes for a request whose answer never came: INTERNAL_ERROR, with
    // the reason after "Internal error: ".
    const auto missing = [](int id, std::string_view why) {
        return mcp::error_response(Json(id),
                                   mcp::RpcError{mcp::INTERNAL_ERROR, fmt::format("Internal error: {}", why)});
    };
    const std::string unreadable = "the hub's answer to this request could not be read as JSON-RPC";
    const std::string stream_ended = "the hub's event stream ended without a response to this request";
    // Requests 1 and 2 joined into one JSON array on a single line, each with its own newline cut
    // off.
    const std::string batch_of_two = "[" + request_line(1).substr(0, request_line(1).size() - 1) + "," +
                                     request_line(2).substr(0, request_line(2).size() - 1) + "]\n";
    struct Case {
        std::string_view name;
        std::vector<Written> input;  // before the ping
        ReplyHandler hub;            // for every MCP post but the ping's
        std::vector<Json> written;   // standard output before the ping's answer
    };
    const Case cases[] = {
        {.name = "a refused batch: the hub's answer as it is",
         .input = {{0ms, batch_of_two}},
         .hub = json_body(400, mcp::dump(refusal(mcp::INVALID_REQUEST, "Invalid Request: batches are not supported"))),
         .written = {refusal(mcp::INVALID_REQUEST, "Invalid Request: batches are not supported")}},
        {.name = "a refused request: the hub's answer, addressed to the request",
         .input = {{0ms, request_line(1)}},
         .hub = json_body(403, mcp::dump(refusal(mcp::SERVER_ERROR, "Forbidden: not this Host"))),
         .written = {mcp::error_response(Json(1), mcp::RpcError{mcp::SERVER_ERROR, "Forbidden: not this Host"})}},
        {.name = "a refused notification: the hub's answer as it is",
         .input = {{0ms, mcp::dump(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) + "\n"}},
         .hub = json_body(400, mcp::dump(refusal(mcp::SERVER_ERROR, "Bad Request: no session"))),
         .written = {refusal(mcp::SERVER_ERROR, "Bad Request: no session")}},
        {.name = "an empty body",
         .input = {{0ms, request_line(1)}},
         .hub = json_body(200, ""),
         .written = {missing(1, "the hub's answer to this request was empty")}},
        {.name = "a body that is not JSON",
         .input = {{0ms, request_line(1)}},
         .hub = json_body(200, "<html>proxy error</html>"),
         .written = {missing(1, unreadable)}},
        {.name = "a body past the bound of values before its answer",
         .input = {{0ms, request_line(1)}},
         .hub = json_body(200, quorvex::testing::answer_of_values(MAX_JSON_VALUES + 1, 1)),
         .written = {missing(1, unreadable)}},
        {.name = "a body that answers another request",
         .input = {{0ms, request_line(1)}},
         .hub = json_body(200, answer_text(Json(5))),
         .written = {Json::parse(answer_text(Json(5))),
                     missing(1, "the hub's answer held no response to this request")}},
        {.name = "a batch answered in part",
         .input = {{0ms, batch_of_two}},
         .hub = json_body(200, "[" + answer_text(Json(1)) + "]"),
         .written = {Json::array({Json::parse(answer_text(Json(1)))}),
                     missing(2, "the hub's answer held no response to this request")}},
        {.name = "a 202 to a request",
         .input = {{0ms, request_line(1)}},
         .hub = [](const ReceivedRequest&) { return ScriptedReply{.status = 202}; },
         .written = {missing(1, "the hub took this request without answering it")}},
        {.name = "an event stream that ends without the answer",
         .input = {{0ms, request_line(1)}},
         .hub = events({{0ms, ": open\n\n"}, {50ms, ": still nothing\n\n"}}),
         .written = {missing(1, stream_ended)}},
        {.name = "an event past the bound of values, then the end",
         .input = {{0ms, request_line(1)}},
         .hub = events({{0ms, "data: " + quorvex::testing::answer_of_values(MAX_JSON_VALUES + 1, 1) + "\n\n"}}),
         .written = {missing(1, stream_ended)}},
        {.name = "a request the client cancelled: its stream's end owes it nothing",
         .input = {{0ms, request_line(1)},
                   {20ms, mcp::dump(Json{{"jsonrpc", "2.0"},
                                         {"method", "notifications/cancelled"},
                                         {"params", {{"requestId", 1}}}}) +
                              "\n"}},
         .hub =
             [](const ReceivedRequest& r) {
                 // Request 1 gets a stream that ends after 100 ms without an answer. The
                 // cancellation at 20 ms means nothing is written for it, so written stays empty.
                 return *request_id(r) == 1 ? ScriptedReply{.headers = {{"Content-Type", "text/event-stream"}},
                                                            .chunks = {{0ms, ": open\n\n"}, {100ms, ": gone\n\n"}}}
                                            : plain_hub(r);
             },
         .written = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context ctx;
        // Heartbeats and the ping with id 9 always get the plain reply, so each row's handler
        // decides only the messages under test.
        LoopbackServer hub{ctx.get_executor(), [&c](const ReceivedRequest& r) {
                               const bool ping = request_id(r) == Json(9);
                               return r.target.starts_with("/clients/") || ping ? plain_hub(r) : c.hub(r);
                           }};
        auto in = std::make_shared<Pipe>();
        Pipe out;
        auto input = c.input;
        // The ping at 200 ms follows the row's input, and its answer shows the relay is still
        // running. Input ends at 300 ms.
        input.push_back({200ms, request_line(9, "ping")});
        boost::asio::co_spawn(ctx, feed(in, input, 300ms), boost::asio::detached);
        RelayOptions options{.input_fd = in->read, .output_fd = out.write, .drain = 200ms, .client_id = bridge_id};
        auto result = quorvex::testing::run_with_deadline(ctx, relay_stdio(hub.base_url() + "/mcp", options), 10s);
        EXPECT_TRUE(result) << result.error().report();

        std::vector<Json> written;
        const std::string output = quorvex::testing::drain(out.read);
        std::size_t start = 0;
        // Each output line is parsed without throwing. A line that is not JSON becomes a discarded
        // value and fails the comparison.
        for (auto end = output.find('\n'); end != std::string::npos; start = end + 1, end = output.find('\n', start))
            written.push_back(Json::parse(output.substr(start, end - start), nullptr, false));
        auto expected = c.written;
        expected.push_back(Json::parse(answer_text(Json(9))));
        EXPECT_EQ(written, expected);
        const auto requests = hub.requests();
        ASSERT_FALSE(requests.empty());
        // Every row ends normally, so the last request is always the client DELETE.
        EXPECT_EQ(requests.back().method + " " + requests.back().target, "DELETE /clients/4242");
        hub.stop();
    }
}

// A client that writes and never reads: the relay stops reading standard input once enough
// output waits, whoever made it (the hub, or the stdio side for a line that is not a message),
// and every line is answered, in order, once the client reads again.
TEST_F(BridgeRelayTest, AClientThatDoesNotReadPausesReadingAndLosesNothing) {
    // The relay runs on its own thread while this thread writes lines without reading any output.
    // Once input stops being taken, all answers are read and checked in order, and then input is
    // closed.
    struct Case {
        std::string_view name;
        std::function<std::string(int)> line;  // the k-th line the client writes, without its end
        std::function<Json(int)> answer;       // what answers it
    };
    const Case cases[] = {
        {.name = "requests the hub answers",
         .line = [](int k) { return request_line(k, "ping").substr(0, request_line(k, "ping").size() - 1); },
         .answer = [](int k) { return Json::parse(answer_text(Json(k))); }},
        {.name = "lines that are not JSON, answered by the bridge",
         .line = [](int k) { return fmt::format("garbage {}", k); },
         .answer =
             [](int) {
                 return mcp::error_response(nullptr, mcp::RpcError{mcp::PARSE_ERROR,
                                                                   "Parse error: the input is not valid JSON"});
             }},
        {.name = "batches whose members are not messages, answered by the bridge",
         .line = [](int k) { return fmt::format("[{}]", k); },
         .answer = [](int k) { return mcp::parse_payload(fmt::format("[{}]", k))->invalid_answers.front(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context ctx;
        LoopbackServer hub{ctx.get_executor(), plain_hub};
        Pipe in, out;
        // Non-blocking writes, so a full pipe returns -1 instead of blocking this thread.
        ASSERT_EQ(::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK), 0);
        RelayOptions options{.input_fd = in.read, .output_fd = out.write, .client_id = bridge_id};
        // Starts as an error, so a relay thread that never assigns it leaves the test failing.
        Result<void> result = Error("the relay did not run");
        // result is written on this thread and read only after join.
        std::thread relay([&] {
            result = quorvex::testing::run_with_deadline(ctx, relay_stdio(hub.base_url() + "/mcp", options), 60s);
        });

        // Written until standard input has taken nothing for 300 ms, or the bound.
        constexpr int bound = 200000;
        int sent = 0;
        auto last_taken = std::chrono::steady_clock::now();
        // Stops once 300 ms pass without a complete write, which shows the relay has stopped
        // reading, or once bound lines have gone in.
        while (sent < bound && std::chrono::steady_clock::now() - last_taken < 300ms) {
            const std::string line = c.line(sent + 1) + "\n";
            const auto n = ::write(in.write, line.data(), line.size());
            if (n == static_cast<ssize_t>(line.size())) {
                ++sent;
                last_taken = std::chrono::steady_clock::now();
                continue;
            }
            ASSERT_EQ(n, -1);  // a line is far shorter than the pipe's atomic limit
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_LT(sent, bound) << "the bridge kept reading although nobody read its output";
        // A run that stops after only a few lines would show the relay pausing far too early.
        EXPECT_GT(sent, 1000);  // the pipes and the queue hold this much at least

        int answered = 0;
        std::optional<int> out_of_order;
        // Reads until every sent line has an answer. answered counts from 1, as the k given to
        // c.line does, and only the first mismatch is kept.
        quorvex::testing::read_lines(
            out.read, [&] { return answered < sent; },
            [&](std::string_view line) {
                const Json answer = Json::parse(line, nullptr, false);
                ++answered;
                if (!out_of_order && answer != c.answer(answered)) out_of_order = answered;
            });
        // Input is closed only after every answer has been read, so the relay ends normally with
        // nothing left queued.
        in.close_write();
        relay.join();
        EXPECT_TRUE(result) << result.error().report();
        EXPECT_EQ(answered, sent);
        EXPECT_FALSE(out_of_order) << "first answer out of order: " << *out_of_order;
        hub.stop();
    }
}

// Input arrives only at 300 ms, so the heartbeat sent at the start must come before the single MCP
// post. DELETE ends the run, for exactly three requests.
TEST_F(BridgeRelayTest, FirstHeartbeatLeavesBeforeAnyMcpTraffic) {
    boost::asio::io_context ctx;
    LoopbackServer hub{ctx.get_executor(), plain_hub};
    auto in = std::make_shared<Pipe>();
    Pipe out;
    boost::asio::co_spawn(ctx, feed(in, {{300ms, request_line(1)}}, 400ms), boost::asio::detached);
    RelayOptions options{.input_fd = in->read, .output_fd = out.write, .client_id = bridge_id};
    auto result = quorvex::testing::run_with_deadline(ctx, relay_stdio(hub.base_url() + "/mcp", options), 10s);
    ASSERT_TRUE(result) << result.error().report();
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /clients/4242/heartbeat");
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /mcp");
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "DELETE /clients/4242");
    EXPECT_EQ(answered_ids(quorvex::testing::drain(out.read)), std::vector<int>{1});
}

// Each heartbeat is followed by the hook that collects the hubs this bridge started and that
// have ended, and so is the relay's end.
TEST_F(BridgeRelayTest, HeartbeatsRepeatAfterEachFinishedOne) {
    boost::asio::io_context ctx;
    LoopbackServer hub{ctx.get_executor(), plain_hub};
    auto in = std::make_shared<Pipe>();
    Pipe out;
    boost::asio::co_spawn(ctx, feed(in, {}, 550ms), boost::asio::detached);
    // Shared, so the count survives the copy of the hook into options and can be read after the
    // run.
    auto hooks = std::make_shared<std::atomic<int>>(0);
    RelayOptions options{.input_fd = in->read,
                         .output_fd = out.write,
                         .heartbeat = {.every = 100ms},
                         .client_id = bridge_id,
                         .after_heartbeat = [hooks] { ++*hooks; }};
    auto result = quorvex::testing::run_with_deadline(ctx, relay_stdio(hub.base_url() + "/mcp", options), 10s);
    ASSERT_TRUE(result) << result.error().report();
    const auto requests = hub.requests();
    // At 0, ~100, ~200, ... ms until the end at ~1050 ms; on a loaded machine each
    // round trip takes longer, and the next beat waits for it, so fewer come.
    const auto beats = std::count_if(requests.begin(), requests.end(),
                                     [](const ReceivedRequest& r) { return r.target == "/clients/4242/heartbeat"; });
    // The lower bound still holds on a slow machine, and 12 leaves room above the roughly eleven
    // beats of an unloaded run.
    EXPECT_GE(beats, 3);
    EXPECT_LE(beats, 12);
    EXPECT_EQ(requests.back().method + " " + requests.back().target, "DELETE /clients/4242");
    // One per answered heartbeat, perhaps one for a heartbeat cut off by the end, and one at the end.
    EXPECT_GE(*hooks, beats + 1);
    EXPECT_LE(*hooks, beats + 2);
}

TEST_F(BridgeRelayTest, UnparsableUrlRelaysWithoutHeartbeatsOrDelete) {
    boost::asio::io_context ctx;
    Pipe in, out;
    // Input is closed before the run, so the relay sees end of input at once.
    in.close_write();
    RelayOptions options{.input_fd = in.read, .output_fd = out.write, .client_id = bridge_id};
    const auto start = std::chrono::steady_clock::now();
    // An address without a scheme. The run must still end normally and take at least 500 ms, as
    // long as the empty-input row takes with its default drain.
    auto result = quorvex::testing::run_with_deadline(ctx, relay_stdio("127.0.0.1:1/mcp", options), 5s);
    EXPECT_TRUE(result);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

}  // namespace
}  // namespace quorvex::bridge
