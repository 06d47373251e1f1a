#include "http/connection.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "unicode.hpp"

namespace quorvex::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t first_read_size = 8192;
// After refusing a request whose body is still on its way, unread input is
// read and dropped this long, so closing does not reset the connection before
// the client has read the refusal.
constexpr auto close_linger = std::chrono::seconds(1);

enum class ReadEnd { closed, too_large, malformed };

ReadEnd classify(const boost::system::error_code& ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::body_limit) return ReadEnd::too_large;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return ReadEnd::closed;
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return ReadEnd::malformed;
    return ReadEnd::closed;  // time-outs, resets, the peer gone
}

bool expects_continue(const Request& head) {
    const auto it = head.find(bhttp::field::expect);
    return it != head.end() && unicode::equal_ignoring_ascii_case(unicode::trim(it->value()), "100-continue");
}

// Reads the next request: the first byte within the idle time-out, the rest of
// the head within the head time-out, then the body within the body time-out.
asio::awaitable<Result<Request, ReadEnd>> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                       const ServerOptions& options) {
    if (buffer.size() == 0) {
        stream.expires_after(options.idle_timeout);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(first_read_size), tuple_awaitable);
        if (ec) co_return ReadEnd::closed;
        buffer.commit(n);
    }
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(options.head_limit);
    parser.body_limit(options.body_limit);
    stream.expires_after(options.head_timeout);
    auto [head_ec, head_n] = co_await bhttp::async_read_header(stream, buffer, parser, tuple_awaitable);
    if (head_ec) co_return classify(head_ec);
    if (!parser.is_done()) {
        if (expects_continue(parser.get())) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(go_on), tuple_awaitable);
            if (ec) co_return ReadEnd::closed;
        }
        stream.expires_after(options.body_timeout);
        auto [body_ec, body_n] = co_await bhttp::async_read(stream, buffer, parser, tuple_awaitable);
        if (body_ec) co_return classify(body_ec);
    }
    co_return parser.release();
}

asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response response, bool head_only,
                                     const ServerOptions& options) {
    if (!response.has_content_length() && !response.chunked()) response.prepare_payload();
    stream.expires_after(options.write_timeout);
    boost::system::error_code failed;
    if (head_only) {
        // HEAD: the headers the GET would carry, Content-Length included, and no body.
        bhttp::response_serializer<bhttp::string_body> serializer{response};
        auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, tuple_awaitable);
        failed = ec;
    } else {
        auto [ec, n] = co_await bhttp::async_write(stream, response, tuple_awaitable);
        failed = ec;
    }
    co_return !failed && response.keep_alive();
}

// The head at once, then each piece as the source hands it out. After a failed
// write the source is still drained: its calls run on and their answers are dropped.
asio::awaitable<bool> write_event_stream(beast::tcp_stream& stream, mcp::EventStreamAnswer answer,
                                         const ServerOptions& options) {
    answer.head.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer{answer.head};
    stream.expires_after(options.write_timeout);
    auto [head_ec, head_n] = co_await bhttp::async_write_header(stream, serializer, tuple_awaitable);
    bool connected = !head_ec;
    for (;;) {
        stream.expires_never();
        std::optional<std::string> piece = co_await answer.events->next();
        if (!piece) break;
        if (!connected) continue;
        stream.expires_after(options.write_timeout);
        auto [ec, n] = co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(*piece)), tuple_awaitable);
        connected = !ec;
    }
    if (!connected) co_return false;
    stream.expires_after(options.write_timeout);
    auto [ec, n] = co_await asio::async_write(stream, bhttp::make_chunk_last(), tuple_awaitable);
    co_return !ec && answer.head.keep_alive();
}

// Answers a request that could not be read, and closes without a reset.
asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, bhttp::status status, const ServerOptions& options) {
    Response response{status, 11};
    response.keep_alive(false);
    response.prepare_payload();
    co_await write_response(stream, std::move(response), false, options);
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> sink;
    stream.expires_after(close_linger);
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
        if (ec) break;
    }
}

}  // namespace

asio::awaitable<void> serve_connection(beast::tcp_stream stream, Service service, ServerOptions options) {
    beast::flat_buffer buffer;
    for (;;) {
        auto request = co_await read_request(stream, buffer, options);
        if (!request) {
            if (request.error() == ReadEnd::too_large)
                co_await refuse_and_close(stream, bhttp::status::payload_too_large, options);
            else if (request.error() == ReadEnd::malformed)
                co_await refuse_and_close(stream, bhttp::status::bad_request, options);
            co_return;
        }
        const bool head_only = request->method() == bhttp::verb::head;
        const bool keep_alive = request->keep_alive();
        const unsigned version = request->version();
        // The service may take long (a tool call that waits): no time-out runs meanwhile.
        stream.expires_never();
        Answer answer = co_await service(std::move(request).value());
        bool again = false;
        if (auto* response = std::get_if<Response>(&answer)) {
            response->version(version);
            if (!keep_alive) response->keep_alive(false);
            again = co_await write_response(stream, std::move(*response), head_only, options);
        } else {
            auto& events = std::get<mcp::EventStreamAnswer>(answer);
            events.head.version(version);
            if (!keep_alive) events.head.keep_alive(false);
            again = co_await write_event_stream(stream, std::move(events), options);
        }
        if (!again) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace quorvex::http
