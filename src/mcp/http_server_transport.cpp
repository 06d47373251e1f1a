#include "mcp/http_server_transport.hpp"

#include <sys/random.h>

#include <array>
#include <deque>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "mcp/protocol_version.hpp"
#include "unicode.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr auto write_limit = std::chrono::seconds(30);
constexpr std::string_view session_header = "Mcp-Session-Id";
constexpr std::string_view version_header = "MCP-Protocol-Version";

std::string lower(std::string_view text) {
    std::string out{text};
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The media type of a Content-Type value, lower-cased, without parameters.
std::string media_type(std::string_view value) { return lower(trim(value.substr(0, value.find(';')))); }

struct Accepts {
    bool json = false;
    bool event_stream = false;
};

Accepts accepted(const HttpRequest& request) {
    const auto it = request.find(http::field::accept);
    if (it == request.end()) return {true, true};  // no Accept admits everything
    Accepts result;
    std::string_view rest = it->value();
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view range = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const std::string type = media_type(range);
        // A quality of zero refuses the type.
        bool refused = false;
        for (auto params = range.find(';'); params != std::string_view::npos;) {
            const auto next = range.find(';', params + 1);
            const std::string param = lower(trim(range.substr(params + 1, next - params - 1)));
            if (param.starts_with("q=") && param.find_first_not_of("0.", 2) == std::string::npos) refused = true;
            params = next;
        }
        if (refused) continue;
        if (type == "*/*") result = {true, true};
        else if (type == "application/*" || type == "application/json") result.json = true;
        else if (type == "text/*" || type == "text/event-stream") result.event_stream = true;
    }
    return result;
}

std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
    const auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string{it->value()};
}

Result<std::string> new_session_id() {
    std::array<unsigned char, 16> bytes;
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return Error("drawing a session id from the system's random source failed");
    std::string id;
    for (const auto b : bytes) id += fmt::format("{:02x}", b);
    return id;
}

CallContext call_context(const HttpRequest& request) {
    HttpRequestInfo info{std::string{request.method_string()}, std::string{request.target()}, {}};
    for (const auto& field : request) info.headers.emplace_back(field.name_string(), field.value());
    return CallContext{std::move(info)};
}

http::response<http::string_body> plain(const HttpRequest& request, http::status status) {
    http::response<http::string_body> response{status, request.version()};
    response.keep_alive(request.keep_alive());
    return response;
}

http::response<http::string_body> json_answer(const HttpRequest& request, http::status status, const Json& body) {
    auto response = plain(request, status);
    response.set(http::field::content_type, "application/json");
    response.body() = dump(body);
    response.prepare_payload();
    return response;
}

http::response<http::string_body> refusal(const HttpRequest& request, http::status status, int code,
                                          std::string message) {
    return json_answer(request, status, error_response(nullptr, RpcError{code, std::move(message)}));
}

asio::awaitable<bool> write(beast::tcp_stream& stream, http::response<http::string_body> response) {
    if (response.body().empty() && response.result() != http::status::ok &&
        !response.has_content_length())
        response.prepare_payload();
    stream.expires_after(write_limit);
    auto [ec, n] = co_await http::async_write(stream, response, tuple_awaitable);
    co_return !ec && response.keep_alive();
}

// The answers to one POST, filled in as its requests finish.
struct AnswerBox {
    explicit AnswerBox(asio::any_io_executor executor) : arrived(std::move(executor)) {}

    void add(std::optional<Json> answer) {
        {
            std::scoped_lock lock{mutex};
            answers.push_back(std::move(answer));
        }
        arrived.raise();
    }
    std::deque<std::optional<Json>> take() {
        std::scoped_lock lock{mutex};
        return std::exchange(answers, {});
    }

    std::mutex mutex;
    std::deque<std::optional<Json>> answers;  // none: a request that ends without an answer
    Signal arrived;
};

}  // namespace

bool is_loopback_origin(std::string_view origin) {
    const std::string value = lower(origin);
    std::string_view rest = value;
    if (rest.starts_with("http://")) rest.remove_prefix(7);
    else if (rest.starts_with("https://")) rest.remove_prefix(8);
    else return false;
    for (const std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
        if (!rest.starts_with(host)) continue;
        std::string_view port = rest.substr(host.size());
        if (port.empty()) return true;
        if (port.front() != ':') continue;
        port.remove_prefix(1);
        return port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
    }
    return false;
}

std::shared_ptr<HttpEndpoint> HttpEndpoint::create(asio::any_io_executor executor, HandlerFactory factory,
                                                   HttpEndpointOptions options) {
    auto endpoint = std::shared_ptr<HttpEndpoint>(new HttpEndpoint(executor, std::move(factory), options));
    // The sweeper holds only a weak handle, so it ends soon after the endpoint.
    asio::co_spawn(
        executor,
        [](std::weak_ptr<HttpEndpoint> weak, asio::any_io_executor executor,
           std::chrono::steady_clock::duration every) -> asio::awaitable<void> {
            asio::steady_timer timer{executor};
            for (;;) {
                timer.expires_after(every);
                auto [ec] = co_await timer.async_wait(tuple_awaitable);
                auto endpoint = weak.lock();
                if (ec || !endpoint) co_return;
                endpoint->expire_idle_sessions();
            }
        }(endpoint, executor, options.sweep_interval),
        asio::detached);
    return endpoint;
}

HttpEndpoint::HttpEndpoint(asio::any_io_executor executor, HandlerFactory factory, HttpEndpointOptions options)
    : executor_(std::move(executor)), factory_(std::move(factory)), options_(options) {}

std::size_t HttpEndpoint::session_count() const {
    std::scoped_lock lock{mutex_};
    return sessions_.size();
}

void HttpEndpoint::expire_idle_sessions() {
    std::vector<std::shared_ptr<ServerSession>> expired;
    const auto now = std::chrono::steady_clock::now();
    {
        std::scoped_lock lock{mutex_};
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (now - it->second.last_seen >= options_.idle_limit && it->second.core->running() == 0) {
                expired.push_back(it->second.core);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& session : expired) session->close();
}

std::shared_ptr<ServerSession> HttpEndpoint::find(const std::string& id) {
    std::scoped_lock lock{mutex_};
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    it->second.last_seen = std::chrono::steady_clock::now();
    return it->second.core;
}

void HttpEndpoint::touch(const std::string& id) {
    std::scoped_lock lock{mutex_};
    if (const auto it = sessions_.find(id); it != sessions_.end()) it->second.last_seen = std::chrono::steady_clock::now();
}

asio::awaitable<bool> HttpEndpoint::serve(HttpRequest request, beast::tcp_stream& stream) {
    auto self = shared_from_this();
    // An answer goes out in several small writes (headers, events, end); without
    // this, delayed acknowledgements would hold each round trip for tens of ms.
    boost::system::error_code ignored;
    stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    if (const auto origin = header(request, "Origin"); origin && !is_loopback_origin(*origin))
        co_return co_await write(stream, refusal(request, http::status::forbidden, -32000,
                                                 "Forbidden: requests from this Origin are not accepted"));
    if (request.method() == http::verb::post) co_return co_await post(std::move(request), stream);
    if (request.method() == http::verb::delete_) co_return co_await remove(std::move(request), stream);
    auto response = refusal(request, http::status::method_not_allowed, -32000, "Method not allowed");
    response.set(http::field::allow, "POST, DELETE");
    co_return co_await write(stream, std::move(response));
}

asio::awaitable<bool> HttpEndpoint::remove(HttpRequest request, beast::tcp_stream& stream) {
    const auto id = header(request, session_header);
    if (!id)
        co_return co_await write(stream, refusal(request, http::status::bad_request, -32000,
                                                 "Bad Request: Mcp-Session-Id header is required"));
    if (const auto version = header(request, version_header); version && !is_supported_version(*version))
        co_return co_await write(stream, refusal(request, http::status::bad_request, -32000,
                                                 fmt::format("Bad Request: Unsupported protocol version {}", *version)));
    std::shared_ptr<ServerSession> session;
    {
        std::scoped_lock lock{mutex_};
        if (const auto it = sessions_.find(*id); it != sessions_.end()) {
            session = it->second.core;
            sessions_.erase(it);
        }
    }
    if (!session) co_return co_await write(stream, refusal(request, http::status::not_found, -32001, "Session not found"));
    session->close();
    auto response = plain(request, http::status::ok);
    response.prepare_payload();
    co_return co_await write(stream, std::move(response));
}

asio::awaitable<bool> HttpEndpoint::post(HttpRequest request, beast::tcp_stream& stream) {
    const Accepts accepts = accepted(request);
    if (!accepts.json && !accepts.event_stream)
        co_return co_await write(stream, refusal(request, http::status::not_acceptable, -32000,
                                                 "Not Acceptable: the client must accept application/json or "
                                                 "text/event-stream"));
    if (media_type(request[http::field::content_type]) != "application/json")
        co_return co_await write(stream, refusal(request, http::status::unsupported_media_type, -32000,
                                                 "Unsupported Media Type: Content-Type must be application/json"));
    auto parsed = parse_payload(request.body());
    if (!parsed) co_return co_await write(stream, json_answer(request, http::status::bad_request, parsed.error().answer));
    Payload payload = std::move(parsed).value();
    if (const auto version = header(request, version_header); version && !is_supported_version(*version))
        co_return co_await write(stream, refusal(request, http::status::bad_request, -32000,
                                                 fmt::format("Bad Request: Unsupported protocol version {}", *version)));

    const auto id_header = header(request, session_header);
    const bool initialize = !payload.batch && payload.messages.size() == 1 && payload.messages.front().is_request() &&
                            payload.messages.front().method() == "initialize";
    std::shared_ptr<ServerSession> session;
    std::optional<std::string> new_id;
    if (!id_header) {
        if (!initialize)
            co_return co_await write(stream, refusal(request, http::status::bad_request, -32000,
                                                     "Bad Request: Mcp-Session-Id header is required"));
        auto handler = factory_();
        auto id = new_session_id();
        if (!handler || !id) {
            const Error& failure = !handler ? handler.error() : id.error();
            co_return co_await write(stream, refusal(request, http::status::internal_server_error, internal_error,
                                                     failure.text()));
        }
        session = ServerSession::create(executor_, std::move(handler).value());
        new_id = std::move(id).value();
    } else {
        session = find(*id_header);
        if (!session) co_return co_await write(stream, refusal(request, http::status::not_found, -32001, "Session not found"));
        if (payload.batch && !session->batches_allowed())
            co_return co_await write(stream, refusal(request, http::status::bad_request, invalid_request,
                                                     "Invalid Request: batches are not supported by the negotiated "
                                                     "protocol version"));
    }

    // Notifications and responses alone are taken and acknowledged at once.
    std::size_t expected = payload.invalid_answers.size();
    for (const auto& message : payload.messages) expected += message.is_request() ? 1 : 0;
    const CallContext context = call_context(request);
    if (expected == 0) {
        for (auto& message : payload.messages) session->handle(std::move(message), context, {});
        auto response = plain(request, http::status::accepted);
        response.prepare_payload();
        co_return co_await write(stream, std::move(response));
    }

    auto box = std::make_shared<AnswerBox>(executor_);
    for (auto& answer : payload.invalid_answers) box->add(std::move(answer));
    for (auto& message : payload.messages) {
        if (message.is_request())
            session->handle(std::move(message), context, [box](std::optional<Json> answer) { box->add(std::move(answer)); });
        else
            session->handle(std::move(message), context, {});
    }
    if (new_id) {
        // Only a handshake that was answered with success opens a session.
        if (session->state() == ServerSession::State::awaiting_initialize) {
            new_id.reset();
        } else {
            std::scoped_lock lock{mutex_};
            sessions_.emplace(*new_id, Session{session, std::chrono::steady_clock::now()});
        }
    }
    const std::string session_id = new_id ? *new_id : id_header.value_or("");

    if (!accepts.event_stream) {
        std::vector<Json> answers;
        for (std::size_t seen = 0; seen < expected;) {
            for (auto& answer : box->take()) {
                ++seen;
                if (answer) answers.push_back(std::move(*answer));
            }
            if (seen < expected) co_await box->arrived.wait();
        }
        touch(session_id);
        if (answers.empty()) {
            auto response = plain(request, http::status::accepted);
            response.prepare_payload();
            co_return co_await write(stream, std::move(response));
        }
        auto response = json_answer(request, http::status::ok,
                                    payload.batch ? Json(std::move(answers)) : std::move(answers.front()));
        if (new_id) response.set(session_header, *new_id);
        co_return co_await write(stream, std::move(response));
    }

    // An event stream: headers at once, one event per answer, comments while waiting.
    http::response<http::empty_body> head{http::status::ok, request.version()};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    if (new_id) head.set(session_header, *new_id);
    head.keep_alive(request.keep_alive());
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer{head};
    stream.expires_after(write_limit);
    auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, tuple_awaitable);
    bool connected = !head_ec;
    asio::steady_timer keep_alive{executor_};
    for (std::size_t seen = 0; seen < expected;) {
        std::string events;
        for (auto& answer : box->take()) {
            ++seen;
            if (answer) events += fmt::format("event: message\ndata: {}\n\n", dump(*answer));
        }
        if (events.empty() && seen < expected) {
            keep_alive.expires_after(options_.keep_alive_interval);
            stream.expires_never();
            const auto woke = co_await (box->arrived.wait() || keep_alive.async_wait(tuple_awaitable));
            if (woke.index() == 0) continue;
            events = ": keep-alive\n\n";
        }
        // A dropped connection is no cancellation: the calls run on, their answers are dropped.
        if (!connected || events.empty()) continue;
        stream.expires_after(write_limit);
        auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(events)), tuple_awaitable);
        connected = !ec;
    }
    touch(session_id);
    if (!connected) co_return false;
    stream.expires_after(write_limit);
    auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), tuple_awaitable);
    co_return !ec && request.keep_alive();
}

asio::awaitable<void> serve_connection(beast::tcp_stream stream, std::shared_ptr<HttpEndpoint> endpoint) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(16 * 1024 * 1024);
        stream.expires_after(std::chrono::minutes(2));
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
        if (ec) break;
        const bool again = co_await endpoint->serve(parser.release(), stream);
        if (!again) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve_endpoint(asio::ip::tcp::acceptor acceptor, std::shared_ptr<HttpEndpoint> endpoint) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) continue;
        auto executor = asio::make_strand(acceptor.get_executor());
        asio::co_spawn(executor, serve_connection(beast::tcp_stream(std::move(socket)), endpoint), asio::detached);
    }
}

}  // namespace quorvex::mcp
