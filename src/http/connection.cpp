#include "http/connection.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "http/tuple_io.hpp"
#include "unicode.hpp"

namespace quorvex::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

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

// Feeds what is buffered to the parser. Most requests arrive whole in one read,
// and parsing them here spares the asynchronous reads, each of which completes
// by a hand-off through the runtime's queue.
Result<void, ReadEnd> parse_buffered(bhttp::request_parser<bhttp::string_body>& parser, beast::flat_buffer& buffer) {
    while (buffer.size() > 0 && !parser.is_done()) {
        boost::system::error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == bhttp::error::need_more) break;
        if (ec) return classify(ec);
        if (used == 0) break;
    }
    return Result<void, ReadEnd>{};
}

// Closes a connection left waiting for a request past the idle time-out. One
// timer serves the connection's whole life and wakes at most once per idle
// time-out: a stream time-out around every request's first read would arm and
// cancel a timer each time, and each cancelled wait completes by a hand-off
// through the runtime's queue. Lives on the connection's serial executor, as
// does the connection, so its members need no lock.
struct IdleWatch {
    explicit IdleWatch(asio::any_io_executor executor, std::chrono::steady_clock::duration limit)
        : timer(std::move(executor)), limit(limit) {}

    void idle_from_now() {
        deadline = std::chrono::steady_clock::now() + limit;
        idle = true;
    }

    TupleTimer timer;
    std::chrono::steady_clock::duration limit;
    std::chrono::steady_clock::time_point deadline;
    bool idle = false;
    bool stopped = false;  // the connection has ended: its stream is gone
};

// Busy, it looks again one idle time-out later: an idle period that begins
// meanwhile ends no sooner than that.
asio::awaitable<void> watch_idle(std::shared_ptr<IdleWatch> watch, TupleStream& stream) {
    for (;;) {
        const auto check = watch->idle ? watch->deadline : std::chrono::steady_clock::now() + watch->limit;
        watch->timer.expires_at(check);
        auto [ec] = co_await watch->timer.async_wait();
        if (watch->stopped || ec) co_return;
        if (watch->idle && std::chrono::steady_clock::now() >= watch->deadline) {
            stream.close();  // the pending read ends with an error, and the connection with it
            co_return;
        }
    }
}

// Ends the watch however the connection's coroutine leaves.
struct IdleWatchStop {
    std::shared_ptr<IdleWatch> watch;
    ~IdleWatchStop() {
        watch->stopped = true;
        watch->timer.cancel();
    }
};

// Reads the next request: the first byte within the idle time-out, the rest of
// the head within the head time-out, then the body within the body time-out.
asio::awaitable<Result<Request, ReadEnd>> read_request(TupleStream& stream, beast::flat_buffer& buffer,
                                                       IdleWatch& idle, const ServerOptions& options) {
    if (buffer.size() == 0) {
        stream.expires_never();
        idle.idle_from_now();
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(first_read_size));
        idle.idle = false;
        if (ec) co_return ReadEnd::closed;
        buffer.commit(n);
    }
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(options.head_limit);
    parser.body_limit(options.body_limit);
    parser.eager(true);
    if (auto parsed = parse_buffered(parser, buffer); !parsed) co_return parsed.error();
    if (!parser.is_header_done()) {
        stream.expires_after(options.head_timeout);
        auto [head_ec, head_n] = co_await bhttp::async_read_header(stream, buffer, parser);
        if (head_ec) co_return classify(head_ec);
    }
    if (!parser.is_done()) {
        if (expects_continue(parser.get())) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(go_on));
            if (ec) co_return ReadEnd::closed;
        }
        stream.expires_after(options.body_timeout);
        auto [body_ec, body_n] = co_await bhttp::async_read(stream, buffer, parser);
        if (body_ec) co_return classify(body_ec);
    }
    co_return parser.release();
}

// The bytes of a message (its head alone when `head_only`), as the serializer writes them.
template <typename Serializer>
std::string serialized(Serializer& serializer, bool head_only) {
    serializer.split(head_only);
    std::string out;
    boost::system::error_code ec;
    const auto done = [&] { return head_only ? serializer.is_header_done() : serializer.is_done(); };
    while (!ec && !done()) {
        serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
            for (const auto piece : beast::buffers_range_ref(buffers))
                out.append(static_cast<const char*>(piece.data()), piece.size());
            serializer.consume(beast::buffer_bytes(buffers));
        });
    }
    return out;
}

std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

constexpr std::string_view last_chunk = "0\r\n\r\n";

// Writes `text` whole: what the socket takes at once is written here (most
// answers), without waiting for a completion; the rest asynchronously.
asio::awaitable<bool> write_all(TupleStream& stream, std::string text, const ServerOptions& options) {
    boost::system::error_code ec;
    std::size_t written = stream.socket().write_some(asio::buffer(text), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        written = 0;
    }
    if (ec) co_return false;
    if (written == text.size()) co_return true;
    stream.expires_after(options.write_timeout);
    auto [rest_ec, n] = co_await asio::async_write(stream, asio::buffer(text.data() + written, text.size() - written));
    co_return !rest_ec;
}

asio::awaitable<bool> write_response(TupleStream& stream, Response response, bool head_only,
                                     const ServerOptions& options) {
    if (!response.has_content_length() && !response.chunked()) response.prepare_payload();
    // HEAD: the headers the GET would carry, Content-Length included, and no body.
    bhttp::response_serializer<bhttp::string_body> serializer{response};
    const bool written = co_await write_all(stream, serialized(serializer, head_only), options);
    co_return written && response.keep_alive();
}

// The head at once, then each piece as the source hands it out; what is ready
// together goes out in one write. After a failed write the source is still
// drained: its calls run on and their answers are dropped.
asio::awaitable<bool> write_event_stream(TupleStream& stream, mcp::EventStreamAnswer answer,
                                         const ServerOptions& options) {
    answer.head.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer{answer.head};
    std::string out = serialized(serializer, true);
    for (bool connected = true, ended = false;;) {
        if (const std::string ready = answer.events->take_ready(); !ready.empty()) out += chunk(ready);
        const bool finished = ended || answer.events->done();
        if (finished) out += last_chunk;
        if (connected && !out.empty()) connected = co_await write_all(stream, std::exchange(out, {}), options);
        if (finished) co_return connected && answer.head.keep_alive();
        stream.expires_never();
        std::optional<std::string> piece = co_await answer.events->next();
        if (piece) out = chunk(*piece);
        else ended = true;
    }
}

// Answers a request that could not be read, and closes without a reset.
asio::awaitable<void> refuse_and_close(TupleStream& stream, bhttp::status status, const ServerOptions& options) {
    Response response{status, 11};
    response.keep_alive(false);
    response.prepare_payload();
    co_await write_response(stream, std::move(response), false, options);
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> sink;
    stream.expires_after(close_linger);
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink));
        if (ec) break;
    }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, Service service, ServerOptions options) {
    boost::system::error_code ignored_mode;
    socket.non_blocking(true, ignored_mode);  // so that write_all's direct write never blocks a worker
    TupleStream stream{TupleAwaitable::as_default_on(std::move(socket))};
    const auto executor = stream.get_executor();
    const IdleWatchStop idle{std::make_shared<IdleWatch>(executor, options.idle_timeout)};
    idle.watch->idle_from_now();
    asio::co_spawn(executor, watch_idle(idle.watch, stream), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
        auto request = co_await read_request(stream, buffer, *idle.watch, options);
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
