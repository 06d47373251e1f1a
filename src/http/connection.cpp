#include "http/connection.hpp"

#include <malloc.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "async/async_io.hpp"
#include "http/body_reading.hpp"
#include "http/hangup_watch.hpp"
#include "http/request_parsing.hpp"

namespace quorvex::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

constexpr std::size_t FIRST_READ_SIZE = 8192;
// After a body this large the allocator is asked to give its free memory back:
// what such a body and its parse took would otherwise stay with the process.
constexpr std::size_t LARGE_BODY = 1024 * 1024;
// After an answer this large has been written, the allocator is asked to give
// its free memory back: without that, what many such answers took while slow
// readers held them stays with the process (settled at 108 MB instead of 27 MB
// after 200 answers of 38 MB). Only the whole of a full log of long messages
// comes near it; answers of a MB or two are frequent, and what they free serves
// the next ones.
constexpr std::size_t LARGE_ANSWER = 8 * 1024 * 1024;
// After refusing a request whose body is still on its way, unread input is
// read and dropped this long, so closing does not reset the connection before
// the client has read the refusal.
constexpr auto CLOSE_LINGER = std::chrono::seconds(1);

// Closes a connection left waiting for a request past the idle time-out. One
// timer serves the connection's whole life and wakes at most once per idle
// time-out: a stream time-out around every request's first read would arm and
// cancel a timer each time, and each cancelled wait completes by a hand-off
// through the runtime's queue. It also closes the connection when the server,
// out of descriptors, picks it as the one between requests longest. Lives on
// the connection's serial executor, as does the connection, so its members
// need no lock.
struct ConnectionIdleTimer {
    explicit ConnectionIdleTimer(asio::any_io_executor executor, std::chrono::steady_clock::duration idle_limit)
        : timer(std::move(executor)), limit(idle_limit) {}

    void idle_from_now() {
        const auto now = std::chrono::steady_clock::now();
        deadline = now + limit;
        idle = true;
        if (mark) mark->between_requests_from(now);
    }
    // The head of a request is complete: the connection is no longer one to close for room.
    void request_begins() {
        if (mark) mark->in_request();
    }
    void evict() {
        if (stopped) return;
        evicting = true;
        timer.cancel();
    }

    TupleTimer timer;
    std::chrono::steady_clock::duration limit;
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<IdleConnections::Mark> mark;
    bool idle = false;
    bool evicting = false;
    bool stopped = false;  // the connection has ended: its stream is gone
};

// Busy, it looks again one idle time-out later: an idle period that begins
// meanwhile ends no sooner than that.
asio::awaitable<void> watch_idle(std::shared_ptr<ConnectionIdleTimer> watch, TupleStream& stream) {
    for (;;) {
        const auto check = watch->idle ? watch->deadline : std::chrono::steady_clock::now() + watch->limit;
        watch->timer.expires_at(check);
        auto [ec] = co_await watch->timer.async_wait();
        if (watch->stopped) co_return;
        if (std::exchange(watch->evicting, false) && watch->mark && watch->mark->between_requests()) {
            stream.close();  // as on the idle time-out
            co_return;
        }
        if (ec && ec != asio::error::operation_aborted) co_return;
        if (watch->idle && std::chrono::steady_clock::now() >= watch->deadline) {
            stream.close();  // the pending read ends with an error, and the connection with it
            co_return;
        }
    }
}

// Ends the watch however the connection's coroutine leaves.
struct IdleTimerStop {
    std::shared_ptr<ConnectionIdleTimer> watch;
    ~IdleTimerStop() {
        watch->stopped = true;
        watch->timer.cancel();
    }
};

struct SocketCloser {
    TupleStream& stream;
    ~SocketCloser() {
        boost::system::error_code ignored;
        stream.socket().close(ignored);
    }
};

// Reads the next request's head: the first byte within the idle time-out, the
// rest of the head within the head time-out. Nothing of the body is taken in.
asio::awaitable<Result<void, ReadEnd>> read_head(TupleStream& stream, beast::flat_buffer& buffer, Parser& parser,
                                                 ConnectionIdleTimer& idle, const ServerOptions& options) {
    if (buffer.size() == 0) {
        stream.expires_never();
        idle.idle_from_now();
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(FIRST_READ_SIZE));
        idle.idle = false;
        if (ec) co_return ReadEnd::closed;
        buffer.commit(n);
    }
    parser.header_limit(options.head_limit);
    parser.body_limit(options.body_limit);
    parser.eager(false);
    if (auto parsed = parse_buffered(parser, buffer); !parsed) co_return parsed.error();
    if (!parser.is_header_done()) {
        stream.expires_after(options.head_timeout);
        auto [head_ec, head_n] = co_await bhttp::async_read_header(stream, buffer, parser);
        if (head_ec) co_return classify(head_ec);
    }
    idle.request_begins();
    co_return Result<void, ReadEnd>{};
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

constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

// Writes `head`, then `body`, whole: what the socket takes at once is written
// here (most answers), without waiting for a completion; the rest
// asynchronously, within the write time-out, past which the stream closes the
// connection. Two pieces, so that a body need not be copied behind its head.
asio::awaitable<bool> write_all(TupleStream& stream, std::string head, std::string body, const ServerOptions& options) {
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(body)};
    boost::system::error_code ec;
    std::size_t written = stream.socket().write_some(pieces, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        written = 0;
    }
    if (ec) co_return false;
    if (written == head.size() + body.size()) co_return true;
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest{pieces};
    rest.consume(written);
    stream.expires_after(options.write_timeout);
    auto [rest_ec, n] = co_await asio::async_write(stream, rest);
    co_return !rest_ec;
}

// Writes the bytes of an answer as write_all does. Until they have been
// written (or the write has failed) they hold their share of the answers'
// budget; once a large answer has gone, the allocator is asked to give back
// what it held, which would otherwise stay with the process.
asio::awaitable<bool> write_answer(TupleStream& stream, std::string head, std::string body, ByteBudget& answers,
                                   const ServerOptions& options) {
    const std::size_t size = head.size() + body.size();
    bool written = false;
    {
        const ByteBudget::Share held = answers.take_past_total(size);
        written = co_await write_all(stream, std::move(head), std::move(body), options);
    }
    if (size >= LARGE_ANSWER) ::malloc_trim(0);
    co_return written;
}

asio::awaitable<bool> write_response(TupleStream& stream, Response response, bool head_only, ByteBudget& answers,
                                     const ServerOptions& options) {
    if (!response.has_content_length() && !response.chunked()) response.prepare_payload();
    // A chunked body is written as the serializer frames it; any other goes as it is behind its head.
    const bool framed = response.chunked();
    std::string head;
    {
        // HEAD: the headers the GET would carry, Content-Length included, and no body.
        bhttp::response_serializer<bhttp::string_body> serializer{response};
        head = serialized(serializer, head_only || !framed);
    }
    std::string body = head_only || framed ? std::string{} : std::move(response.body());
    const bool keep_alive = response.keep_alive();
    response = {};  // the bytes to write are all that is held of it while a slow reader takes them
    const bool written = co_await write_answer(stream, std::move(head), std::move(body), answers, options);
    co_return (written && keep_alive);
}

// The head at once, then each piece as the source hands it out; what is ready
// together goes out in one write. A failed write means the client is gone: the
// hang-up cancels the calls, and the source is drained until they have ended.
// Once the client has gone nothing more is written, so the stream ends
// without its last chunk: a call cut off by the hang-up is no answer. An
// HTTP/1.0 peer knows no chunks: its stream is the pieces as they are, and
// closing the connection ends it.
asio::awaitable<bool> write_event_stream(TupleStream& stream, EventStreamAnswer answer, Hangup& hangup,
                                         ByteBudget& answers, const ServerOptions& options) {
    const bool chunked = answer.head.version() >= 11;
    if (chunked)
        answer.head.chunked(true);
    else
        answer.head.keep_alive(false);
    const auto framed = [chunked](std::string piece) { return chunked ? chunk(piece) : piece; };
    bhttp::response_serializer<bhttp::empty_body> serializer{answer.head};
    std::string out = serialized(serializer, true);
    for (bool connected = true, ended = false;;) {
        if (std::string ready = answer.events->take_ready(); !ready.empty()) out += framed(std::move(ready));
        const bool finished = ended || answer.events->done();
        if (finished && chunked) out += LAST_CHUNK;
        if (hangup.hung_up()) connected = false;
        if (connected && !out.empty()) {
            connected = co_await write_answer(stream, std::exchange(out, {}), {}, answers, options);
            if (!connected) hangup.hang_up();
        }
        out.clear();
        if (finished) co_return (connected && answer.head.keep_alive());
        stream.expires_never();
        std::optional<std::string> piece = co_await answer.events->next();
        if (piece)
            out = framed(std::move(*piece));
        else
            ended = true;
    }
}

// Answers a request whose body is not read (or that could not be read at all),
// and closes without a reset.
asio::awaitable<void> refuse_and_close(TupleStream& stream, Response response, ByteBudget& answers,
                                       const ServerOptions& options) {
    response.keep_alive(false);
    response.prepare_payload();
    co_await write_response(stream, std::move(response), false, answers, options);
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> sink;
    stream.expires_after(CLOSE_LINGER);
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink));
        if (ec) break;
    }
}

// 503 for a budget that is spent for now; `why` ends with a newline.
Response try_again_shortly(std::string why) {
    Response response{bhttp::status::service_unavailable, 11};
    response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    response.set(bhttp::field::retry_after, "1");
    response.body() = std::move(why);
    return response;
}

Response too_slow() {
    Response response{bhttp::status::request_timeout, 11};
    response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    response.body() = "The request body arrived too slowly\n";
    return response;
}

// The answer to a request that could not be read; none when the peer is gone.
std::optional<Response> unread_answer(ReadEnd end) {
    switch (end) {
        case ReadEnd::closed: return std::nullopt;
        case ReadEnd::too_large: return Response{bhttp::status::payload_too_large, 11};
        case ReadEnd::malformed: return Response{bhttp::status::bad_request, 11};
        case ReadEnd::too_slow: return too_slow();
        case ReadEnd::over_budget:
            return try_again_shortly("Too many request bodies are being read at once; try again shortly\n");
    }
    return std::nullopt;
}

// Answers a request that could not be read, as its failure says, and closes.
asio::awaitable<void> refuse_unread(TupleStream& stream, ReadEnd end, ByteBudget& answers,
                                    const ServerOptions& options) {
    auto answer = unread_answer(end);
    if (!answer) co_return;
    co_await refuse_and_close(stream, std::move(*answer), answers, options);
}

// Reads the next request into `parser`: its head, which the screen may refuse
// (`refused`), then its body, the bytes of it that arrive held in the budget
// (`share`, held until the request has been answered). False once the connection is to end; whatever had to be
// answered then has been. What lives across requests is the caller's, so that
// this frame stays small enough for the allocator's recycled blocks.
asio::awaitable<bool> take_request(TupleStream& stream, beast::flat_buffer& buffer, ConnectionIdleTimer& idle,
                                   const Service& service, Budgets& budgets, const ServerOptions& options,
                                   Parser& parser, std::optional<Response>& refused,
                                   std::optional<ByteBudget::Share>& share) {
    auto head = co_await read_head(stream, buffer, parser, idle, options);
    if (!head) {
        co_await refuse_unread(stream, head.error(), budgets.answers, options);
        co_return false;
    }
    if (service.screen) refused = service.screen(parser.get());
    if (parser.is_done()) co_return true;
    // A body on its way: refused, it is never read, and the connection ends with the answer.
    if (refused) {
        co_await refuse_and_close(stream, std::move(*refused), budgets.answers, options);
        co_return false;
    }
    // A body on its way has at least one byte to come: a spent budget refuses
    // it before anything of it is read.
    share = budgets.bodies.take(1);
    if (!share) {
        co_await refuse_unread(stream, ReadEnd::over_budget, budgets.answers, options);
        co_return false;
    }
    auto body = co_await read_body(stream, buffer, parser, *share, options);
    if (!body) {
        co_await refuse_unread(stream, body.error(), budgets.answers, options);
        co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, Service service, ServerOptions options,
                                       std::shared_ptr<Budgets> budgets, std::shared_ptr<IdleConnections> connections) {
    boost::system::error_code ignored_mode;
    socket.non_blocking(true, ignored_mode);  // so that write_all's direct write never blocks a worker
    TupleStream stream{TupleAwaitable::as_default_on(std::move(socket))};
    const auto executor = stream.get_executor();
    const IdleTimerStop idle{std::make_shared<ConnectionIdleTimer>(executor, options.idle_timeout)};
    idle.watch->mark =
        std::make_shared<IdleConnections::Mark>([weak = std::weak_ptr<ConnectionIdleTimer>(idle.watch), executor] {
            asio::post(executor, [weak] {
                if (const auto watch = weak.lock()) watch->evict();
            });
        });
    const IdleConnections::Entry listed{std::move(connections), idle.watch->mark};
    // The connection leaves the table only once its descriptor is free: one that is
    // closing for room is picked again meanwhile, and no other is closed in its place.
    const SocketCloser closer{stream};
    idle.watch->idle_from_now();
    asio::co_spawn(executor, watch_idle(idle.watch, stream), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
        Parser parser;
        std::optional<Response> refused;
        std::optional<ByteBudget::Share> share;
        const bool taken =
            co_await take_request(stream, buffer, *idle.watch, service, *budgets, options, parser, refused, share);
        if (!taken) co_return;
        Request request = parser.release();
        const bool head_only = request.method() == bhttp::verb::head;
        const bool keep_alive = request.keep_alive();
        const unsigned version = request.version();
        const bool large = request.body().size() >= LARGE_BODY;
        Answer answer;
        const auto hangup = std::make_shared<Hangup>();
        std::optional<HangupWatch> watch;
        if (refused) {
            answer = std::move(*refused);
        } else if (!request.body().empty() && budgets->answers.spent()) {
            // A call (every one carries its message in a body) would add its answer to
            // those waiting for readers that do not read; requests without a body (the
            // status line, heartbeats, ends of sessions) have small answers and are served.
            answer = try_again_shortly("Too many answers are waiting for their readers; try again shortly\n");
        } else {
            // The service may take long (a tool call that waits): no time-out runs meanwhile,
            // but a client that goes away meanwhile has its request's work cancelled. The watch
            // starts with the first such work (on this executor, within the service's dispatch).
            stream.expires_never();
            hangup->watch_with([&watch, &stream, &buffer, weak = std::weak_ptr<Hangup>(hangup)] {
                if (const auto raised = weak.lock(); raised && !watch) watch.emplace(stream, buffer, raised);
            });
            answer = co_await service.handle(std::move(request), hangup);
            hangup->forget_watch();
        }
        share.reset();
        if (large) ::malloc_trim(0);
        // The client has gone (closed, reset, or half-closed while awaiting the answer):
        // what its request started was cancelled, and nothing is written for it.
        if (hangup->hung_up() && std::holds_alternative<Response>(answer)) break;
        bool again = false;
        if (auto* response = std::get_if<Response>(&answer)) {
            response->version(version);
            if (!keep_alive) response->keep_alive(false);
            again = co_await write_response(stream, std::move(*response), head_only, budgets->answers, options);
        } else {
            auto& events = std::get<EventStreamAnswer>(answer);
            events.head.version(version);
            if (!keep_alive) events.head.keep_alive(false);
            again = co_await write_event_stream(stream, std::move(events), *hangup, budgets->answers, options);
        }
        if (watch) watch->stop();
        if (!again || hangup->hung_up()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace quorvex::http
