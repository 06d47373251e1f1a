/*
 * Serves MCP over HTTP to this machine only: handle screens Host and Origin, then routes POST to
 * post and DELETE to remove. A POST is checked for Accept, Content-Type, body and protocol
 * version, bound to an existing session or to a new one for a lone initialize, and its messages
 * handed to that session. Each request's answer lands in a shared AnswerBox, from which
 * answer_as_json builds one JSON response or AnswerEvents streams server-sent events. Sessions sit
 * in a mutex-guarded map stamped with last activity, which a sweeper coroutine started by create
 * expires.
 */
#include "mcp/http_server_transport.hpp"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <fmt/format.h>

#include "mcp/protocol_version.hpp"
#include "unicode.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Makes an awaited operation yield its error code in a tuple instead of throwing, so the sweeper
// can tell a cancelled timer apart.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view session_header = "Mcp-Session-Id";
constexpr std::string_view version_header = "MCP-Protocol-Version";
constexpr std::array<std::string_view, 3> loopback_hosts = {"localhost", "127.0.0.1", "[::1]"};

// The media type of a Content-Type value, lower-cased, without parameters.
std::string media_type(std::string_view value) {
    return unicode::ascii_lowercase(unicode::trim(value.substr(0, value.find(';'))));
}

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
            const std::string param = unicode::ascii_lowercase(unicode::trim(range.substr(params + 1, next - params - 1)));
            // q=0, q=0.0 and q=0.000 refuse the range; any other digit in the value keeps it.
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

// A port after a host: ":" and one to five digits.
bool is_port_suffix(std::string_view rest) {
    if (rest.empty() || rest.front() != ':') return false;
    rest.remove_prefix(1);
    // Five digits at most: ":8080" passes, while ":" and ":123456" do not.
    return !rest.empty() && rest.size() <= 5 && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

// `authority` is one of the loopback hosts, alone or followed by a port.
bool names_loopback(std::string_view authority) {
    for (const std::string_view host : loopback_hosts) {
        // The host is matched as a case-insensitive prefix, so "LOCALHOST:3000" matches; the rest
        // must then be empty or a port, which rejects "localhost.example".
        if (authority.size() < host.size() || !unicode::equal_ignoring_ascii_case(authority.substr(0, host.size()), host))
            continue;
        const std::string_view rest = authority.substr(host.size());
        if (rest.empty() || is_port_suffix(rest)) return true;
    }
    return false;
}

// Sixteen bytes, each printed as two hex digits, give a 32-character id; a short or failed draw
// returns an error instead of an id.
Result<std::string> new_session_id() {
    std::array<unsigned char, 16> bytes;
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return Error("drawing a session id from the system's random source failed");
    std::string id;
    for (const auto b : bytes) id += fmt::format("{:02x}", b);
    return id;
}

// Copies the method, target and every header field into the context handed to each call, so
// handlers can see how the request arrived.
CallContext call_context(const HttpRequest& request) {
    HttpRequestInfo info{std::string{request.method_string()}, std::string{request.target()}, {}};
    for (const auto& field : request) info.headers.emplace_back(field.name_string(), field.value());
    return CallContext{std::move(info)};
}

HttpResponse plain(const HttpRequest& request, http::status status) {
    HttpResponse response{status, request.version()};
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

HttpResponse json_answer(const HttpRequest& request, http::status status, const Json& body) {
    HttpResponse response{status, request.version()};
    response.keep_alive(request.keep_alive());
    response.set(http::field::content_type, "application/json");
    response.body() = dump(body);
    response.prepare_payload();
    return response;
}

// Every refusal is a JSON-RPC error response with a null id, since it answers the HTTP request and
// not any one message in it.
HttpResponse refusal(const HttpRequest& request, http::status status, int code, std::string message) {
    return json_answer(request, status, error_response(nullptr, RpcError{code, std::move(message)}));
}

HttpResponse version_refusal(const HttpRequest& request, const std::string& version) {
    return refusal(request, http::status::bad_request, -32000,
                   fmt::format("Bad Request: Unsupported protocol version {}", version));
}

// The answers to one POST, filled in as its requests finish.
struct AnswerBox {
    explicit AnswerBox(asio::any_io_executor executor) : arrived(std::move(executor)) {}

    // An empty optional still fills a slot, so a request that ends without an answer still counts
    // toward the expected total and no waiter is left hanging.
    void add(std::optional<Json> answer) {
        {
            std::scoped_lock lock{mutex};
            answers.push_back(std::move(answer));
        }
        // Raised after the lock is released, so a woken reader can take the answers at once.
        arrived.raise();
    }
    std::vector<std::optional<Json>> take() {
        std::vector<std::optional<Json>> taken;
        std::scoped_lock lock{mutex};
        taken.swap(answers);
        return taken;
    }

    std::mutex mutex;
    std::vector<std::optional<Json>> answers;  // none: a request that ends without an answer
    Signal arrived;
};

}  // namespace

// The requests of one POST on their way, and where their answers arrive.
struct HttpEndpoint::Dispatched {
    std::shared_ptr<AnswerBox> box;
    // Each request counts once, as does each ready-made answer for an invalid member;
    // notifications and responses count zero.
    std::size_t expected = 0;  // answers to wait for, the unanswerable ones included
    bool batch = false;
    std::optional<std::string> new_id;  // the session this POST opened
    std::shared_ptr<HttpEndpoint> endpoint;
    std::string session_id;
    bool finished = false;

    // Notes the session's activity, once, when every answer is in.
    void finish() {
        if (!std::exchange(finished, true)) endpoint->touch(session_id);
    }
};

namespace {

// The answers of one POST as server-sent events, with a comment while none is due.
class AnswerEvents final : public EventSource {
public:
    AnswerEvents(std::shared_ptr<HttpEndpoint::Dispatched> calls, std::chrono::steady_clock::duration keep_alive)
        : calls_(std::move(calls)), keep_alive_(keep_alive) {}

    // Returns ready events at once, none when every answer has been seen, and otherwise waits
    // until an answer or the keep-alive timer raises the box's signal.
    asio::awaitable<std::optional<std::string>> next() override {
        for (;;) {
            std::string events = take_ready();
            if (!events.empty()) co_return events;
            if (done()) co_return std::nullopt;
            // The keep-alive timer raises the same wake-up as an answer, so the
            // wait is one plain wait and not a race of two operations.
            const auto executor = co_await asio::this_coro::executor;
            if (!timer_) timer_.emplace(executor);
            auto due = std::make_shared<std::atomic<bool>>(false);
            timer_->expires_after(keep_alive_);
            timer_->async_wait([due, box = calls_->box](const boost::system::error_code& ec) {
                if (ec) return;
                due->store(true);
                box->arrived.raise();
            });
            const bool woke = co_await calls_->box->arrived.wait();
            timer_->cancel();
            // A false result from the wait ends the stream without the answers still due.
            if (!woke) co_return std::nullopt;
            events = take_ready();
            if (!events.empty()) co_return events;
            // An SSE comment line, which clients ignore, keeps the connection from going silent;
            // if the wake-up came from neither source the loop waits again.
            if (due->load()) co_return std::string{": keep-alive\n\n"};
        }
    }

    std::string take_ready() override {
        std::string events;
        for (auto& answer : calls_->box->take()) {
            // Every taken slot counts, answered or not, so seen_ can reach expected even when some
            // requests end without an answer.
            ++seen_;
            if (answer) events += fmt::format("event: message\ndata: {}\n\n", dump(*answer));
        }
        // Stamps the session's activity once the last answer has been taken.
        if (done()) calls_->finish();
        return events;
    }

    bool done() const override { return seen_ >= calls_->expected; }

private:
    std::shared_ptr<HttpEndpoint::Dispatched> calls_;
    std::chrono::steady_clock::duration keep_alive_;
    std::size_t seen_ = 0;
    std::optional<asio::steady_timer> timer_;
};

}  // namespace

bool is_loopback_origin(std::string_view origin) {
    std::string_view rest = origin;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (rest.size() >= scheme.size() && unicode::equal_ignoring_ascii_case(rest.substr(0, scheme.size()), scheme)) {
            rest.remove_prefix(scheme.size());
            return names_loopback(rest);
        }
    }
    return false;
}

bool is_loopback_host(std::string_view host) { return names_loopback(host); }

std::shared_ptr<HttpEndpoint> HttpEndpoint::create(asio::any_io_executor executor, HandlerFactory factory,
                                                   HttpEndpointOptions options) {
    // Built with new because the constructor is private, which make_shared cannot reach.
    auto endpoint = std::shared_ptr<HttpEndpoint>(new HttpEndpoint(executor, std::move(factory), options));
    // The sweeper holds only a weak handle, so it ends soon after the endpoint.
    asio::co_spawn(
        executor,
        [](std::weak_ptr<HttpEndpoint> weak, asio::any_io_executor executor,
           std::chrono::steady_clock::duration every) -> asio::awaitable<void> {
            // The lambda takes its state as parameters, not captures, so they live in the
            // coroutine frame after the temporary lambda object is gone.
            asio::steady_timer timer{executor};
            for (;;) {
                timer.expires_after(every);
                auto [ec] = co_await timer.async_wait(tuple_awaitable);
                auto endpoint = weak.lock();
                // An error means the timer was cancelled or failed, and a failed lock means the
                // endpoint is gone; either ends the loop.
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

// Sessions idle past idle_limit with no call running are erased under the lock and closed after
// it, so no close runs while the map is held.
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
    // A lookup counts as activity, so a session is not expired between being found and its calls
    // starting.
    it->second.last_seen = std::chrono::steady_clock::now();
    return it->second.core;
}

void HttpEndpoint::touch(const std::string& id) {
    std::scoped_lock lock{mutex_};
    if (const auto it = sessions_.find(id); it != sessions_.end()) it->second.last_seen = std::chrono::steady_clock::now();
}

// Holds the endpoint alive across the awaits below, even if every other owner lets go meanwhile.
asio::awaitable<HttpAnswer> HttpEndpoint::handle(HttpRequest request) {
    auto self = shared_from_this();
    // A missing Host counts as foreign.
    if (const auto host = header(request, "Host"); !host || !is_loopback_host(*host))
        co_return refusal(request, http::status::forbidden, -32000,
                          "Forbidden: requests addressed to this Host are not accepted");
    // A request without Origin passes; only a present, non-loopback one is refused.
    if (const auto origin = header(request, "Origin"); origin && !is_loopback_origin(*origin))
        co_return refusal(request, http::status::forbidden, -32000,
                          "Forbidden: requests from this Origin are not accepted");
    if (request.method() == http::verb::post) {
        HttpAnswer answer = co_await post(std::move(request));
        co_return answer;
    }
    if (request.method() == http::verb::delete_) co_return remove(request);
    auto response = refusal(request, http::status::method_not_allowed, -32000, "Method not allowed");
    // A 405 names the methods that are offered.
    response.set(http::field::allow, "POST, DELETE");
    co_return response;
}

HttpResponse HttpEndpoint::remove(const HttpRequest& request) {
    const auto id = header(request, session_header);
    if (!id)
        return refusal(request, http::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required");
    // A missing version header passes; only a named, unsupported one is refused.
    if (const auto version = header(request, version_header); version && !is_supported_version(*version))
        return version_refusal(request, *version);
    std::shared_ptr<ServerSession> session;
    {
        std::scoped_lock lock{mutex_};
        if (const auto it = sessions_.find(*id); it != sessions_.end()) {
            session = it->second.core;
            sessions_.erase(it);
        }
    }
    if (!session) return refusal(request, http::status::not_found, -32001, "Session not found");
    session->close();
    return plain(request, http::status::ok);
}

asio::awaitable<HttpAnswer> HttpEndpoint::post(HttpRequest request) {
    // The checks run in order, Accept, Content-Type, body, then version, and the first to fail
    // refuses the whole POST.
    const Accepts accepts = accepted(request);
    if (!accepts.json && !accepts.event_stream)
        co_return refusal(request, http::status::not_acceptable, -32000,
                          "Not Acceptable: the client must accept application/json or text/event-stream");
    if (media_type(request[http::field::content_type]) != "application/json")
        co_return refusal(request, http::status::unsupported_media_type, -32000,
                          "Unsupported Media Type: Content-Type must be application/json");
    auto parsed = parse_payload(request.body());
    if (!parsed) co_return json_answer(request, http::status::bad_request, parsed.error().answer);
    if (const auto version = header(request, version_header); version && !is_supported_version(*version))
        co_return version_refusal(request, *version);

    // Binding follows parsing, since whether a POST may arrive without a session id depends on its
    // messages.
    auto bound = bind_session(request, *parsed);
    if (auto* refused = std::get_if<HttpResponse>(&bound)) co_return std::move(*refused);
    // The calls run on this request's executor: one that never waits is then
    // answered before the answer's head is written, and all goes out in one write.
    const auto runner = co_await asio::this_coro::executor;
    auto calls = dispatch(request, std::get<Bound>(bound), std::move(parsed).value(), runner);
    // Notifications and responses alone are taken and acknowledged at once.
    if (calls->expected == 0) co_return plain(request, http::status::accepted);
    // JSON is chosen only when the client refuses event streams; a client that accepts both gets
    // events.
    if (!accepts.event_stream) {
        HttpResponse response = co_await answer_as_json(request, std::move(calls));
        co_return response;
    }
    co_return answer_as_events(request, std::move(calls));
}

std::variant<HttpEndpoint::Bound, HttpResponse> HttpEndpoint::bind_session(const HttpRequest& request,
                                                                           const Payload& payload) {
    // With an id the session must already exist, and a batch is refused when that session does not
    // allow batches.
    if (const auto id = header(request, session_header)) {
        auto session = find(*id);
        if (!session) return refusal(request, http::status::not_found, -32001, "Session not found");
        if (payload.batch && !session->batches_allowed())
            return refusal(request, http::status::bad_request, invalid_request,
                           "Invalid Request: batches are not supported by the negotiated protocol version");
        return Bound{std::move(session), std::nullopt};
    }
    const bool initialize = !payload.batch && payload.messages.size() == 1 && payload.messages.front().is_request() &&
                            payload.messages.front().method() == "initialize";
    if (!initialize)
        return refusal(request, http::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required");
    // The handler and the id are made before the session; a failure of either is a 500 carrying
    // its text, and nothing is stored.
    auto handler = factory_();
    auto id = new_session_id();
    if (!handler || !id) {
        const Error& failure = !handler ? handler.error() : id.error();
        return refusal(request, http::status::internal_server_error, internal_error, failure.text());
    }
    // The new session is not in the table yet; dispatch stores it only once its handshake has left
    // awaiting_initialize.
    return Bound{ServerSession::create(executor_, std::move(handler).value(), options_.workers), std::move(id).value()};
}

std::shared_ptr<HttpEndpoint::Dispatched> HttpEndpoint::dispatch(const HttpRequest& request, Bound& bound,
                                                                  Payload payload, asio::any_io_executor runner) {
    auto calls = std::make_shared<Dispatched>();
    calls->box = std::make_shared<AnswerBox>(executor_);
    calls->batch = payload.batch;
    // Expected counts the parser's ready-made error answers plus each request, so a batch of two
    // requests and one invalid member waits for three answers.
    calls->expected = payload.invalid_answers.size();
    for (const auto& message : payload.messages) calls->expected += message.is_request() ? 1 : 0;
    const CallContext context = call_context(request);
    for (auto& answer : payload.invalid_answers) calls->box->add(std::move(answer));
    for (auto& message : payload.messages) {
        // Only requests get a callback into the box and the request's runner; notifications and
        // responses are handed over with neither.
        if (message.is_request())
            bound.session->handle(
                std::move(message), context,
                [box = calls->box](std::optional<Json> answer) { box->add(std::move(answer)); }, runner);
        else
            bound.session->handle(std::move(message), context, {});
    }
    // Only a handshake that was answered with success opens a session.
    if (bound.new_id && bound.session->state() != ServerSession::State::awaiting_initialize) {
        // Stored with its activity stamped now, so the next sweep does not take it at once.
        std::scoped_lock lock{mutex_};
        sessions_.emplace(*bound.new_id, Session{bound.session, std::chrono::steady_clock::now()});
        calls->new_id = bound.new_id;
    }
    calls->endpoint = shared_from_this();
    // Without a new id and without the header, this was a failed handshake, and the empty id
    // matches no stored session, so finish touches nothing.
    calls->session_id = calls->new_id ? *calls->new_id : header(request, session_header).value_or("");
    return calls;
}

asio::awaitable<HttpResponse> HttpEndpoint::answer_as_json(const HttpRequest& request,
                                                           std::shared_ptr<Dispatched> calls) {
    std::vector<Json> answers;
    // Takes whatever has arrived and waits for the signal only while answers are still due; seen
    // counts unanswered slots too.
    for (std::size_t seen = 0; seen < calls->expected;) {
        for (auto& answer : calls->box->take()) {
            ++seen;
            if (answer) answers.push_back(std::move(*answer));
        }
        if (seen < calls->expected) co_await calls->box->arrived.wait();
    }
    calls->finish();
    // If every request ended without an answer, the POST is acknowledged with 202 and no body.
    if (answers.empty()) co_return plain(request, http::status::accepted);
    auto response =
        json_answer(request, http::status::ok, calls->batch ? Json(std::move(answers)) : std::move(answers.front()));
    // The session id goes out only on the response of the POST that opened the session.
    if (calls->new_id) response.set(session_header, *calls->new_id);
    co_return response;
}

EventStreamAnswer HttpEndpoint::answer_as_events(const HttpRequest& request, std::shared_ptr<Dispatched> calls) {
    EventStreamAnswer answer;
    // Only the head is built here; the caller writes it, then each event that AnswerEvents yields.
    answer.head = {http::status::ok, request.version()};
    answer.head.set(http::field::content_type, "text/event-stream");
    answer.head.set(http::field::cache_control, "no-cache");
    if (calls->new_id) answer.head.set(session_header, *calls->new_id);
    answer.head.keep_alive(request.keep_alive());
    answer.events = std::make_unique<AnswerEvents>(std::move(calls), options_.keep_alive_interval);
    return answer;
}

}  // namespace quorvex::mcp
