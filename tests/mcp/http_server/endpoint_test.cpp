#include "mcp/http_server/endpoint.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/accept_loop.hpp"
#include "hub_front/endpoint_service.hpp"
#include "support/json_texts.hpp"
#include "support/raw_client.hpp"
#include "support/test_tools.hpp"

namespace quorvex::mcp {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view both = "application/json, text/event-stream";

struct Received {
    unsigned status;
    std::string content_type;
    std::string session;
    std::string allow;
    std::string body;
    std::string retry_after;
};

// An endpoint on 127.0.0.1 served by two threads, and a blocking client.
class HttpEndpointTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    void start(HttpEndpointOptions options, quorvex::http::ServerOptions server = {}) {
        tcp::acceptor acceptor{io_, {asio::ip::make_address("127.0.0.1"), 0}};
        port_ = acceptor.local_endpoint().port();
        endpoint_ = HttpEndpoint::create(
            io_.get_executor(),
            [tools = tools_]() -> Result<std::shared_ptr<ToolHandler>> { return std::shared_ptr<ToolHandler>(tools); },
            options);
        asio::co_spawn(io_, quorvex::http::serve(std::move(acceptor), hub_front::endpoint_service(endpoint_), server),
                       asio::detached);
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    Received send(http::verb method, std::string body, std::vector<std::pair<std::string, std::string>> headers,
                  std::string target = "/mcp?agent=bob") {
        asio::io_context io;
        beast::tcp_stream stream{io};
        stream.expires_after(std::chrono::seconds(5));
        stream.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), port_});
        http::request<http::string_body> request{method, target, 11};
        request.set(http::field::host, "127.0.0.1");
        for (auto& [name, value] : headers) request.set(name, value);
        request.body() = std::move(body);
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return {response.result_int(),
                std::string{response[http::field::content_type]},
                std::string{response["Mcp-Session-Id"]},
                std::string{response[http::field::allow]},
                response.body(),
                std::string{response[http::field::retry_after]}};
    }
    Received post(std::string body, std::vector<std::pair<std::string, std::string>> extra = {},
                  std::string accept = std::string{both}) {
        extra.emplace_back("Content-Type", "application/json");
        if (!accept.empty()) extra.emplace_back("Accept", accept);
        return send(http::verb::post, std::move(body), std::move(extra));
    }
    std::string open_session(std::string version = "2025-11-25") {
        auto answer = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
                               R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                           {}, "application/json");
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.session.size(), 32u);
        EXPECT_EQ(answer.session.find_first_not_of("0123456789abcdef"), std::string::npos);
        return answer.session;
    }

    // A call to the wait tool in `session`, running for as long as this lives.
    struct RunningWait {
        asio::io_context io;
        beast::tcp_stream stream{io};
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
    };
    std::unique_ptr<RunningWait> start_wait(const std::string& session) {
        auto call = std::make_unique<RunningWait>();
        call->stream.expires_after(std::chrono::seconds(5));
        call->stream.connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), port_});
        http::request<http::string_body> request{http::verb::post, "/mcp", 11};
        request.set(http::field::host, "localhost");
        request.set(http::field::content_type, "application/json");
        request.set(http::field::accept, both);
        request.set("Mcp-Session-Id", session);
        request.body() = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait"}})";
        request.prepare_payload();
        http::write(call->stream, request);
        http::read_header(call->stream, call->buffer, call->parser);
        EXPECT_EQ(call->parser.get().result_int(), 200u);
        return call;
    }

    asio::io_context io_;
    std::vector<std::thread> threads_;
    unsigned short port_ = 0;
    std::shared_ptr<testing::TestTools> tools_ = std::make_shared<testing::TestTools>();
    std::shared_ptr<HttpEndpoint> endpoint_;
};

const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

TEST_F(HttpEndpointTest, AnswersByMethodHeadersAndSession) {
    const std::string session = open_session();
    const std::string batch = "[" + ping + "]";
    using ::testing::HasSubstr;
    using ::testing::IsEmpty;
    struct Case {
        std::string_view name;
        http::verb method = http::verb::post;
        std::string body = {};
        std::vector<std::pair<std::string, std::string>> headers = {};
        unsigned status;
        std::string content_type = "application/json";
        // What the answer's body holds; anything when the row does not say.
        ::testing::Matcher<const std::string&> answer = ::testing::_;
        // The answer's Allow header; anything when the row does not say.
        ::testing::Matcher<const std::string&> allow = ::testing::_;
    } cases[] = {
        {.name = "GET is not offered",
         .method = http::verb::get,
         .headers = {{"Accept", "text/event-stream"}},
         .status = 405,
         .allow = "POST, DELETE"},
        {.name = "PUT is not offered", .method = http::verb::put, .body = ping, .status = 405, .allow = "POST, DELETE"},
        {.name = "foreign origin",
         .body = ping,
         .headers = {{"Content-Type", "application/json"},
                     {"Origin", "http://evil.example"},
                     {"Mcp-Session-Id", session}},
         .status = 403},
        {.name = "foreign host",
         .body = ping,
         .headers = {{"Content-Type", "application/json"}, {"Host", "evil.example"}, {"Mcp-Session-Id", session}},
         .status = 403,
         .answer = HasSubstr("Host")},
        {.name = "empty host",
         .body = ping,
         .headers = {{"Content-Type", "application/json"}, {"Host", ""}, {"Mcp-Session-Id", session}},
         .status = 403,
         .answer = HasSubstr("Host")},
        {.name = "loopback host in capitals",
         .body = ping,
         .headers = {{"Content-Type", "application/json"},
                     {"Host", "LOCALHOST:8787"},
                     {"Accept", "application/json"},
                     {"Mcp-Session-Id", session}},
         .status = 200,
         .answer = HasSubstr(R"("result":{})")},
        {.name = "loopback origin",
         .body = ping,
         .headers = {{"Content-Type", "application/json"},
                     {"Origin", "http://localhost:5173"},
                     {"Accept", "application/json"},
                     {"Mcp-Session-Id", session}},
         .status = 200,
         .answer = HasSubstr(R"("result":{})")},
        {.name = "no content type",
         .body = ping,
         .headers = {{"Accept", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 415},
        {.name = "text content type",
         .body = ping,
         .headers = {{"Content-Type", "text/plain"}, {"Mcp-Session-Id", session}},
         .status = 415},
        {.name = "accept neither type",
         .body = ping,
         .headers = {{"Content-Type", "application/json"}, {"Accept", "text/html"}, {"Mcp-Session-Id", session}},
         .status = 406},
        {.name = "accept refuses json",
         .body = ping,
         .headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json;q=0"},
                     {"Mcp-Session-Id", session}},
         .status = 406},
        {.name = "body not json",
         .body = "{oops",
         .headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Mcp-Session-Id", session}},
         .status = 400,
         .answer = HasSubstr("-32700")},
        {.name = "body nests too deeply",
         .body = std::string(200, '['),
         .headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 400,
         .answer = HasSubstr("-32700")},
        // What a body may build is bounded, with or without a session.
        {.name = "body builds past the bound of values",
         .body = testing::request_of_values(MAX_JSON_VALUES + 1),
         .headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 400,
         .answer = HasSubstr("Parse error: the message holds more than 100000 values")},
        {.name = "initialize builds past the bound of values",
         .body = testing::request_of_values(MAX_JSON_VALUES + 1, testing::ValueShape::empty_objects, 1, "initialize"),
         .headers = {{"Content-Type", "application/json"}},
         .status = 400,
         .answer = HasSubstr("-32700")},
        {.name = "body at the bound of values",
         .body = testing::request_of_values(MAX_JSON_VALUES),
         .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 200,
         .answer = HasSubstr(R"("result":{})")},
        {.name = "not a message",
         .body = R"({"id":1})",
         .headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 400,
         .answer = HasSubstr("-32600")},
        {.name = "request without session",
         .body = ping,
         .headers = {{"Content-Type", "application/json"}},
         .status = 400,
         .answer = HasSubstr("Mcp-Session-Id")},
        {.name = "batch without session",
         .body = batch,
         .headers = {{"Content-Type", "application/json"}},
         .status = 400,
         .answer = HasSubstr("Bad Request: Mcp-Session-Id header is required")},
        {.name = "batch of what is not messages without session",
         .body = "[1,2,3]",
         .headers = {{"Content-Type", "application/json"}},
         .status = 400,
         .answer = HasSubstr("Bad Request: Mcp-Session-Id header is required")},
        {.name = "unknown session",
         .body = ping,
         .headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "0123"}},
         .status = 404,
         .answer = HasSubstr("-32001")},
        {.name = "unsupported protocol version",
         .body = ping,
         .headers = {{"Content-Type", "application/json"},
                     {"Mcp-Session-Id", session},
                     {"MCP-Protocol-Version", "1999-01-01"}},
         .status = 400,
         .answer = HasSubstr("1999-01-01")},
        {.name = "supported protocol version",
         .body = ping,
         .headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Mcp-Session-Id", session},
                     {"MCP-Protocol-Version", "2025-06-18"}},
         .status = 200,
         .answer = HasSubstr(R"("id":1)")},
        {.name = "event stream answer",
         .body = ping,
         .headers = {{"Content-Type", "application/json"}, {"Accept", std::string{both}}, {"Mcp-Session-Id", session}},
         .status = 200,
         .content_type = "text/event-stream",
         .answer = HasSubstr("event: message\ndata: {\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n")},
        {.name = "notification alone",
         .body = R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         .headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 202,
         .content_type = "",
         .answer = IsEmpty()},
        {.name = "response alone",
         .body = R"({"jsonrpc":"2.0","id":"s1","result":{}})",
         .headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 202,
         .content_type = "",
         .answer = IsEmpty()},
        {.name = "batch after 2025-03-26",
         .body = batch,
         .headers = {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}},
         .status = 400,
         .answer = HasSubstr("-32600")},
        {.name = "delete without session", .method = http::verb::delete_, .status = 400},
        {.name = "delete unknown session",
         .method = http::verb::delete_,
         .headers = {{"Mcp-Session-Id", "feed"}},
         .status = 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = send(c.method, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.content_type, c.content_type);
        EXPECT_THAT(answer.body, c.answer);
        EXPECT_THAT(answer.allow, c.allow);
    }
    // DELETE ends the session.
    EXPECT_EQ(send(http::verb::delete_, "", {{"Mcp-Session-Id", session}}).status, 200u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", session}}).status, 404u);
}

TEST_F(HttpEndpointTest, OldVersionsGetBatchesAnswered) {
    const std::string session = open_session("2025-03-26");
    const auto answer = post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"x"},7,)"
                             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"query"}}])",
                             {{"Mcp-Session-Id", session}}, "application/json");
    EXPECT_EQ(answer.status, 200u);
    const Json batch = Json::parse(answer.body);
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), 3u);
    std::map<std::string, Json> by_id;
    for (const auto& a : batch) by_id[dump(a["id"])] = a;
    EXPECT_EQ(by_id["1"]["result"], Json::object());
    EXPECT_EQ(by_id["2"]["result"]["content"][0]["text"], "agent=bob");  // the call sees its request's query
    EXPECT_EQ(by_id["null"]["error"]["code"], INVALID_REQUEST);
}

// A session that takes batches takes them up to a size: past it the batch is
// refused whole, and none of its requests runs.
TEST_F(HttpEndpointTest, BatchesPastTheLimitAreRefusedWhole) {
    const std::string session = open_session("2025-03-26");
    const auto batch_of = [](std::size_t n, const std::string& member) {
        std::string batch = "[";
        for (std::size_t i = 0; i < n; ++i) batch += (i ? "," : "") + member;
        return batch + "]";
    };
    const std::string wait = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"wait"}})";
    const auto refused = post(batch_of(MAX_BATCH_SIZE + 1, wait), {{"Mcp-Session-Id", session}}, "application/json");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, R"({"error":{"code":-32600,"message":"Invalid Request: a batch may hold at most 1000 )"
                            R"(messages"},"id":null,"jsonrpc":"2.0"})");
    const auto served = post(batch_of(MAX_BATCH_SIZE, ping), {{"Mcp-Session-Id", session}}, "application/json");
    EXPECT_EQ(served.status, 200u);
    EXPECT_EQ(Json::parse(served.body).size(), MAX_BATCH_SIZE);
    // No wait was started: ending the session cancels none.
    EXPECT_EQ(send(http::verb::delete_, "", {{"Mcp-Session-Id", session}}).status, 200u);
    EXPECT_EQ(tools_->guards()->load(), 0);
}

TEST_F(HttpEndpointTest, AFailedInitializeOpensNoSession) {
    const auto answer = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})", {}, "application/json");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.session, "");
    EXPECT_EQ(Json::parse(answer.body)["error"]["code"], INVALID_PARAMS);
}

class ShortTimersTest : public HttpEndpointTest {
protected:
    void SetUp() override {
        start({.keep_alive_interval = std::chrono::milliseconds(50),
               .sessions = {.idle_limit = std::chrono::milliseconds(300)},
               .sweep_interval = std::chrono::milliseconds(20)});
    }
};

TEST_F(ShortTimersTest, KeepsTheStreamAliveAndDeleteCancelsTheCall) {
    const std::string session = open_session();
    const auto call = start_wait(session);  // the headers go out before any answer
    auto& [io, stream, buffer, parser] = *call;
    EXPECT_EQ(parser.get()[http::field::content_type], "text/event-stream");
    while (parser.get().body().find(": keep-alive\n\n") == std::string::npos) http::read_some(stream, buffer, parser);
    EXPECT_EQ(send(http::verb::delete_, "", {{"Mcp-Session-Id", session}}).status, 200u);
    boost::system::error_code ec;
    while (!parser.is_done() && !ec) http::read_some(stream, buffer, parser, ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(parser.get().body().find("event: message"), std::string::npos);  // no answer for a cancelled call
    EXPECT_EQ(tools_->guards()->load(), 1);
}

// How long a call runs with its client still there: time for an event
// stream's head to arrive, and for a wrongful cancellation to show.
constexpr auto CLIENT_STAYS = 200ms;

// What an event stream's client hears first, before any event.
constexpr std::string_view event_stream_head =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// A client that goes away while its calls run has them cancelled at once,
// whether it awaited an event stream or a JSON answer, closed or reset; bytes
// of a next request pipelined behind the pending one are no such end.
TEST_F(HttpEndpointTest, ACallWhoseClientWentAwayIsCancelled) {
    const std::string session = open_session();
    const std::string wait = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait"}})";
    const auto head = [&](std::string_view accept, std::size_t length) {
        return fmt::format("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                           "Accept: {}\r\nMcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n",
                           accept, session, length);
    };
    const std::string next_request = head("application/json", ping.size()) + ping;
    struct Case {
        std::string_view name;
        std::string_view accept;
        std::string_view heard;               // all the client receives while its call waits
        std::string_view then;                // what it sends next on the same connection, before it leaves
        void (testing::RawClient::*leave)();  // how it goes away
    } cases[] = {
        {.name = "closed while the event stream is open",
         .accept = both,
         .heard = event_stream_head,
         .then = "",
         .leave = &testing::RawClient::close},
        {.name = "closed while a JSON answer is awaited",
         .accept = "application/json",
         .heard = "",
         .then = "",
         .leave = &testing::RawClient::close},
        {.name = "reset while the event stream is open",
         .accept = both,
         .heard = event_stream_head,
         .then = "",
         .leave = &testing::RawClient::reset},
        {.name = "closed after pipelining a next request",
         .accept = both,
         .heard = event_stream_head,
         .then = next_request,
         .leave = &testing::RawClient::close},
    };
    int cancelled = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RawClient client{port_};
        ASSERT_TRUE(client.send(head(c.accept, wait.size()) + wait));
        const auto heard = client.read_until_seen(c.heard, CLIENT_STAYS);
        EXPECT_EQ(heard.received, c.heard);
        EXPECT_FALSE(heard.closed);
        ASSERT_TRUE(client.send(c.then));
        std::this_thread::sleep_for(CLIENT_STAYS);
        EXPECT_EQ(tools_->guards()->load(), cancelled) << "cancelled while its client was there";
        (client.*c.leave)();
        ++cancelled;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (tools_->guards()->load() < cancelled && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(tools_->guards()->load(), cancelled);
    }
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", session}}).status, 200u);  // the session itself lives on
}

// A client that half-closes its connection while its call waits is taken as
// gone, as one that closed: the call is cancelled and nothing is written for
// it, not the 202 of a post that carried no request, nor an event stream's end.
TEST_F(HttpEndpointTest, AHalfClosedClientGetsNoAnswerForItsCancelledCall) {
    const std::string session = open_session();
    const std::string wait = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait"}})";
    struct Case {
        std::string_view name;
        std::string_view accept;
        std::string_view heard;  // all the client receives before it half-closes
    } cases[] = {
        {.name = "a JSON answer awaited", .accept = "application/json", .heard = ""},
        {.name = "an event stream open", .accept = both, .heard = event_stream_head},
    };
    int cancelled = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RawClient client{port_};
        ASSERT_TRUE(
            client.send(fmt::format("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                    "Accept: {}\r\nMcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n{}",
                                    c.accept, session, wait.size(), wait)));
        const auto heard = client.read_until_closed(CLIENT_STAYS);
        EXPECT_EQ(heard.received, c.heard);
        EXPECT_FALSE(heard.closed);
        EXPECT_EQ(tools_->guards()->load(), cancelled);
        client.half_close();
        const auto rest = client.read_until_closed(5s);
        EXPECT_TRUE(rest.closed);
        EXPECT_EQ(rest.received, "");
        EXPECT_EQ(tools_->guards()->load(), ++cancelled);
    }
}

// An HTTP/1.0 peer knows no chunked coding: its event stream is the events as
// they are, ended by the end of the connection, whatever it asked of the
// connection; an HTTP/1.1 peer's is chunked and the connection stays.
TEST_F(HttpEndpointTest, AnEventStreamToAnHttp10PeerIsNotChunked) {
    const std::string session = open_session();
    const std::string event = "event: message\ndata: {\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n";
    const std::string head = "200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
    struct Case {
        std::string_view name;
        std::string_view version;
        std::string_view headers;  // the request's header lines besides those every row sends
        std::string answer;        // all that arrives
        bool closed;
        // How long the client reads: a bound on the wait for the close, or the
        // time in which the connection is seen to stay.
        std::chrono::milliseconds listen;
    } cases[] = {
        {.name = "1.0",
         .version = "1.0",
         .headers = "",
         .answer = "HTTP/1.0 " + head + "\r\n" + event,
         .closed = true,
         .listen = 5s},
        {.name = "1.0 asking to keep the connection",
         .version = "1.0",
         .headers = "Connection: keep-alive\r\n",
         .answer = "HTTP/1.0 " + head + "\r\n" + event,
         .closed = true,
         .listen = 5s},
        {.name = "1.1",
         .version = "1.1",
         .headers = "",
         .answer = fmt::format("{}{:x}\r\n{}\r\n0\r\n\r\n", event_stream_head, event.size(), event),
         .closed = false,
         .listen = 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RawClient client{port_};
        ASSERT_TRUE(client.send(
            fmt::format("POST /mcp HTTP/{}\r\nHost: localhost\r\n{}Content-Type: application/json\r\nAccept: {}\r\n"
                        "Mcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n{}",
                        c.version, c.headers, both, session, ping.size(), ping)));
        const auto got = client.read_until_closed(c.listen);
        EXPECT_EQ(got.received, c.answer);
        EXPECT_EQ(got.closed, c.closed);
    }
}

// The bytes of a next request that arrive while a call is pending are kept,
// and the request is answered once the pending one has been.
TEST_F(HttpEndpointTest, ARequestPipelinedBehindAPendingCallIsServedAfterIt) {
    const std::string session = open_session();
    const std::string wait = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait"}})";
    const auto post_head = [&](std::size_t length) {
        return fmt::format("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                           "Accept: {}\r\nMcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n",
                           both, session, length);
    };
    testing::RawClient client{port_};
    ASSERT_TRUE(client.send(post_head(wait.size()) + wait));
    EXPECT_NE(client.read_until_seen("\r\n\r\n", 5s).received, "");
    ASSERT_TRUE(client.send(post_head(ping.size()) + ping));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(tools_->guards()->load(), 0);
    EXPECT_EQ(send(http::verb::delete_, "", {{"Mcp-Session-Id", session}}).status, 200u);  // ends the call
    const auto rest = client.read_until_seen("Session not found", 5s).received;
    EXPECT_NE(rest.find("HTTP/1.1 404 Not Found"), std::string::npos) << rest;
    EXPECT_EQ(tools_->guards()->load(), 1);
}

TEST_F(ShortTimersTest, ForgetsIdleSessions) {
    const std::string session = open_session();
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", session}}).status, 200u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", session}}).status, 404u);
}

class SlowReadersTest : public HttpEndpointTest {
protected:
    void SetUp() override { start({}, {.write_timeout = write_timeout, .answer_budget = budget}); }
    static constexpr auto write_timeout = 500ms;
    static constexpr std::uint64_t budget = 1024 * 1024;
};

// An answer that its reader does not take holds the answers' budget: a new
// call meanwhile is refused for now, while a request without a body is still
// served; once the write time-out has closed the connection that did not
// read, its share comes back.
TEST_F(SlowReadersTest, AnswersWaitingForTheirReadersHaveABudget) {
    const std::string session = open_session();
    const auto echo = [](std::size_t size) {
        return fmt::format(R"({{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{{"name":"echo",)"
                           R"("arguments":{{"text":"{}"}}}}}})",
                           std::string(size, 'e'));
    };
    // Far more than the socket buffers on both sides take in.
    const std::string large = echo(12 * 1024 * 1024);
    testing::RawClient stuck;
    stuck.receive_buffer(4096);
    ASSERT_TRUE(stuck.connect(port_));
    ASSERT_TRUE(stuck.send(fmt::format("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                       "Accept: application/json\r\nMcp-Session-Id: {}\r\nContent-Length: {}\r\n\r\n{}",
                                       session, large.size(), large)));
    Received refused;
    // Reading and answering 12 MiB takes seconds under ThreadSanitizer.
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        refused = post(echo(10), {{"Mcp-Session-Id", session}}, "application/json");
        if (refused.status == 503) break;
        std::this_thread::sleep_for(10ms);  // the large answer is still being made
    }
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(refused.retry_after, "1");
    EXPECT_EQ(refused.body, "Too many answers are waiting for their readers; try again shortly\n");
    EXPECT_EQ(send(http::verb::get, "", {}).status, 405u);  // no body: served as ever
    const auto started = std::chrono::steady_clock::now();
    unsigned status = 0;
    while (status != 200 && std::chrono::steady_clock::now() - started < write_timeout + 2s) {
        status = post(echo(10), {{"Mcp-Session-Id", session}}, "application/json").status;
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, write_timeout - 100ms);
}

const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

class SessionBoundsTest : public HttpEndpointTest {
protected:
    void SetUp() override {
        start({.sessions = {.max_sessions = 3, .handshake_limit = std::chrono::milliseconds(300)},
               .sweep_interval = std::chrono::milliseconds(20)});
    }
};

// A session that stops at its handshake is soon forgotten; one that went on
// (its initialized notification, or any request) is kept.
TEST_F(SessionBoundsTest, AHandshakeWithNothingAfterIsForgottenSoon) {
    const std::string stopped = open_session();
    const std::string notified = open_session();
    EXPECT_EQ(post(initialized, {{"Mcp-Session-Id", notified}}).status, 202u);
    const std::string asked = open_session();
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", asked}}).status, 200u);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", stopped}}).status, 404u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", notified}}).status, 200u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", asked}}).status, 200u);
}

// Bare handshakes past the cap push out one another, not a session in use,
// however long ago that one was seen.
TEST_F(SessionBoundsTest, AFloodOfBareHandshakesLeavesTheSessionsInUse) {
    const std::string used = open_session();
    EXPECT_EQ(post(initialized, {{"Mcp-Session-Id", used}}).status, 202u);
    std::vector<std::string> bare;
    for (int i = 0; i < 20; ++i) bare.push_back(open_session());
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", used}}).status, 200u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", bare.back()}}).status, 200u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", bare.front()}}).status, 404u);
    // The cap holds: besides `used`, only the two latest bare handshakes are kept.
    for (std::size_t i = 0; i < bare.size(); ++i)
        EXPECT_EQ(post(ping, {{"Mcp-Session-Id", bare[i]}}).status, i + 2 < bare.size() ? 404u : 200u) << i;
}

// Handshakes that go on to their initialized notification, and no further,
// push out one another, not a session that made a call, however long ago that
// one was seen; one that sent notifications only goes before it too.
TEST_F(SessionBoundsTest, AFloodOfNotifiedHandshakesLeavesTheSessionsThatCalled) {
    const std::string called = open_session();
    EXPECT_EQ(post(initialized, {{"Mcp-Session-Id", called}}).status, 202u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", called}}).status, 200u);
    const std::string notified = open_session();
    EXPECT_EQ(post(initialized, {{"Mcp-Session-Id", notified}}).status, 202u);
    const auto sent_initialized = [&](const std::string& session) {
        return post(initialized, {{"Mcp-Session-Id", session}}).status == 202u;
    };
    std::vector<std::string> flood;
    for (int i = 0; i < 20; ++i) {
        flood.push_back(open_session());
        EXPECT_TRUE(sent_initialized(flood.back())) << i;
    }
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", called}}).status, 200u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", notified}}).status, 404u);
    // Besides `called`, only the two latest of the flood are kept.
    for (std::size_t i = 0; i < flood.size(); ++i)
        EXPECT_EQ(post(initialized, {{"Mcp-Session-Id", flood[i]}}).status, i + 2 < flood.size() ? 404u : 202u) << i;
}

// Past the cap the least recently seen session with nothing running makes room;
// one with a call running is never dropped, and when all have one a new
// session is refused for now.
TEST_F(SessionBoundsTest, PastTheCapTheLeastRecentlySeenIdleSessionGoes) {
    const std::string busy = open_session();
    const auto waiting = start_wait(busy);  // now the least recently seen, but running
    const std::string second = open_session();
    const std::string third = open_session();
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", second}}).status,
              200u);  // `third` is now the idle one seen least recently
    const std::string fourth = open_session();
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", busy}}).status, 200u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", third}}).status, 404u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", second}}).status, 200u);
    EXPECT_EQ(post(ping, {{"Mcp-Session-Id", fourth}}).status, 200u);
    EXPECT_EQ(tools_->guards()->load(), 0);  // the running call was not cancelled

    const auto waiting_2 = start_wait(second);
    const auto waiting_4 = start_wait(fourth);
    const auto refused =
        post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
             R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.session, "");
    EXPECT_EQ(Json::parse(refused.body)["error"]["message"],
              "Service Unavailable: every session has a call running; try again shortly");
    for (const auto& kept : {busy, second, fourth}) EXPECT_EQ(post(ping, {{"Mcp-Session-Id", kept}}).status, 200u);
    EXPECT_EQ(tools_->guards()->load(), 0);
}

}  // namespace
}  // namespace quorvex::mcp
