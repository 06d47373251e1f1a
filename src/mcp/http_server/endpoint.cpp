/*
 * Serves one Streamable HTTP endpoint. Every request is screened first: it must pass the locality
 * guard and be a POST or a DELETE. A DELETE closes the named session and drops it from the table.
 * A POST is checked for Accept, Content-Type and body, then bound to an existing session or to a
 * new one opened by an initialize request, and its messages are handed to that session. Answers
 * collect in a shared AnswerBox, and the reply is a 202, one JSON body or an event stream,
 * depending on the answers and what the client accepts. A detached sweeper expires idle sessions
 * on a timer.
 */
#include "mcp/http_server/endpoint.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "async/wakeup.hpp"
#include "mcp/http_header_names.hpp"
#include "mcp/http_server/guards.hpp"
#include "mcp/http_server/media_types.hpp"
#include "mcp/protocol_version.hpp"
#include "mcp/rpc_error.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

// Whether a payload carries a call: a request of any method, not only
// notifications or responses (a batch's unchecked members judged by their fields).
bool carries_call(const PayloadOutline& payload) {
    if (payload.message) return payload.message->is_request();
    // Members that are not objects, or that lack either field, count as non-calls, so an empty
    // batch carries no call.
    return std::any_of(payload.members.begin(), payload.members.end(), [](const Json& member) {
        return member.is_object() && member.contains("method") && member.contains("id");
    });
}

// The target is copied into its own string, so the context does not depend on the request object;
// every call of the POST shares the same hangup handle.
CallContext call_context(const http::Request& request, std::shared_ptr<http::Hangup> hangup) {
    return CallContext{HttpRequestInfo{std::string{request.target()}}, std::move(hangup)};
}

// The answers to one POST, filled in as its requests finish.
struct AnswerBox {
    // The push happens under the lock and the raise after it is released, so a waiter woken by the
    // raise finds the answer already in place when it takes.
    void add(std::optional<Json> answer) {
        {
            std::scoped_lock lock{mutex};
            answers.push_back(std::move(answer));
        }
        arrived.raise();
    }
    // Swapping under the lock hands over every answer gathered so far and leaves the box empty, so
    // each answer is taken exactly once.
    std::vector<std::optional<Json>> take() {
        std::vector<std::optional<Json>> taken;
        std::scoped_lock lock{mutex};
        taken.swap(answers);
        return taken;
    }

    std::mutex mutex;
    std::vector<std::optional<Json>> answers;  // none: a request that ends without an answer
    Wakeup arrived;  // raised after each answer is added, and by an event stream's keep-alive timer
};

}  // namespace

// The requests of one POST on their way, and where their answers arrive.
struct HttpEndpoint::Dispatched {
    std::shared_ptr<AnswerBox> box;
    std::size_t expected = 0;  // answers to wait for, the unanswerable ones included
    bool batch = false;
    std::optional<std::string> new_id;  // the session this POST opened
    std::shared_ptr<HttpEndpoint> endpoint;
    std::string session_id;
    bool finished = false;

    // Notes the session's activity, once, when every answer is in.
    void finish() {
        // take_ready may call finish on every call after the count is reached; the exchange lets
        // only the first of these touch the session.
        if (!std::exchange(finished, true)) endpoint->sessions_.touch(session_id);
    }
};

namespace {

// The answers of one POST as server-sent events, with a comment while none is due.
class AnswerEvents final : public http::EventSource {
public:
    AnswerEvents(std::shared_ptr<HttpEndpoint::Dispatched> calls, std::chrono::steady_clock::duration keep_alive)
        : calls_(std::move(calls)), keep_alive_(keep_alive) {}

    asio::awaitable<std::optional<std::string>> next() override {
        for (;;) {
            // Read before looking, so an answer added after the look wakes the wait.
            const auto seen = calls_->box->arrived.generation();
            std::string events = take_ready();
            if (!events.empty()) co_return events;
            if (done()) co_return std::nullopt;
            // The keep-alive timer raises the same wake-up as an answer, so the
            // wait is one plain wait and not a race of two operations.
            const auto executor = co_await asio::this_coro::executor;
            // The timer is built on the first wait that needs it and reused for later rounds.
            if (!timer_) timer_.emplace(executor);
            // Each round gets a fresh flag. A cancelled timer reports an error and leaves the flag
            // false, so a wake-up caused by an answer never yields a keep-alive.
            auto due = std::make_shared<std::atomic<bool>>(false);
            timer_->expires_after(keep_alive_);
            // The handler holds the box, not this object, so a firing that comes late still raises
            // a Wakeup that exists.
            timer_->async_wait([due, box = calls_->box](const boost::system::error_code& ec) {
                if (ec) return;
                due->store(true);
                box->arrived.raise();
            });
            const bool woke = co_await calls_->box->arrived.wait_past(seen);
            // The timer is cancelled however the wait ended, so no keep-alive from this round is
            // left pending.
            timer_->cancel();
            // When the wait reports false, the stream ends here, even if answers are still due.
            if (!woke) co_return std::nullopt;
            events = take_ready();
            if (!events.empty()) co_return events;
            // If no answer came and the flag is unset, the wake-up had another cause, so the loop
            // arms a new timer and waits again.
            if (due->load()) co_return std::string{": keep-alive\n\n"};
        }
    }

    std::string take_ready() override {
        std::string events;
        for (auto& answer : calls_->box->take()) {
            // Every slot counts toward done, including empty ones that write no event. With three
            // expected answers and one empty, the stream sends two events and then ends.
            ++seen_;
            if (answer) events += fmt::format("event: message\ndata: {}\n\n", dump(*answer));
        }
        if (done()) calls_->finish();
        return events;
    }

    // seen_ only grows, so once every answer is counted, done stays true.
    bool done() const override { return seen_ >= calls_->expected; }

private:
    std::shared_ptr<HttpEndpoint::Dispatched> calls_;
    std::chrono::steady_clock::duration keep_alive_;
    std::size_t seen_ = 0;
    std::optional<asio::steady_timer> timer_;
};

}  // namespace

std::shared_ptr<HttpEndpoint> HttpEndpoint::create(asio::any_io_executor executor, HandlerFactory factory,
                                                   HttpEndpointOptions options) {
    // The endpoint is built as a shared_ptr because handle and dispatch call shared_from_this,
    // which needs an owning pointer to exist.
    auto endpoint = std::shared_ptr<HttpEndpoint>(new HttpEndpoint(executor, std::move(factory), options));
    // The sweeper holds only a weak handle, so it ends soon after the endpoint.
    asio::co_spawn(
        executor,
        [](std::weak_ptr<HttpEndpoint> weak, asio::any_io_executor sweep_executor,
           std::chrono::steady_clock::duration every) -> asio::awaitable<void> {
            asio::steady_timer timer{sweep_executor};
            for (;;) {
                timer.expires_after(every);
                auto [ec] = co_await timer.async_wait(tuple_awaitable);
                // The strong handle lives only for one sweep and is dropped before the next wait.
                // A timer error or a gone endpoint ends the loop.
                auto alive = weak.lock();
                if (ec || !alive) co_return;
                alive->expire_idle_sessions();
            }
        }(endpoint, executor, options.sweep_interval),
        asio::detached);
    return endpoint;
}

HttpEndpoint::HttpEndpoint(asio::any_io_executor executor, HandlerFactory factory, HttpEndpointOptions options)
    : executor_(std::move(executor)), factory_(std::move(factory)), options_(options), sessions_(options.sessions) {}

void HttpEndpoint::expire_idle_sessions() { sessions_.expire_idle(); }

std::optional<http::Response> HttpEndpoint::screen(const http::Request& head) const {
    // The locality guard runs before the method check, so a request it refuses gets that refusal
    // whatever its method; any method but POST or DELETE then gets a 405.
    if (auto refused = refuse_unless_local(head)) return refused;
    if (head.method() == bhttp::verb::post || head.method() == bhttp::verb::delete_) return std::nullopt;
    auto response = refusal(head, bhttp::status::method_not_allowed, SERVER_ERROR, "Method not allowed");
    response.set(bhttp::field::allow, "POST, DELETE");
    return response;
}

asio::awaitable<http::Answer> HttpEndpoint::handle(http::Request request, std::shared_ptr<http::Hangup> hangup) {
    // self keeps the endpoint alive across the awaits below, even if every other owner lets go
    // while the request is in flight.
    auto self = shared_from_this();
    if (auto refused = screen(request)) co_return std::move(*refused);
    if (request.method() == bhttp::verb::post) {
        http::Answer answer = co_await post(std::move(request), std::move(hangup));
        co_return answer;
    }
    co_return remove(request);
}

http::Response HttpEndpoint::remove(const http::Request& request) {
    const auto id = header(request, SESSION_ID_HEADER);
    if (!id)
        return refusal(request, bhttp::status::bad_request, SERVER_ERROR,
                       "Bad Request: Mcp-Session-Id header is required");
    // The version header is optional here: only a version that is present and unsupported is
    // refused.
    if (const auto version = header(request, PROTOCOL_VERSION_HEADER); version && !is_supported_version(*version))
        return version_refusal(request, *version);
    // take removes the session from the table before closing it, so a later request with the same
    // id gets a 404.
    const auto session = sessions_.take(*id);
    if (!session) return refusal(request, bhttp::status::not_found, SESSION_NOT_FOUND, "Session not found");
    session->close();
    return plain(request, bhttp::status::ok);
}

asio::awaitable<http::Answer> HttpEndpoint::post(http::Request request, std::shared_ptr<http::Hangup> hangup) {
    const Accepts accepts = accepted(request);
    if (!accepts.json && !accepts.event_stream)
        co_return refusal(request, bhttp::status::not_acceptable, SERVER_ERROR,
                          "Not Acceptable: the client must accept application/json or text/event-stream");
    // Anything but application/json gets a 415, a missing Content-Type included.
    if (media_type(request[bhttp::field::content_type]) != "application/json")
        co_return refusal(request, bhttp::status::unsupported_media_type, SERVER_ERROR,
                          "Unsupported Media Type: Content-Type must be application/json");
    // Without a session nothing but a single message is taken: a batch's members are then not even kept.
    const bool in_session = request.find(SESSION_ID_HEADER) != request.end();
    // Outside a session the limit is 0, so bind_session then refuses a batch unless it is an
    // initialize request.
    auto parsed = read_payload(request.body(), in_session ? MAX_BATCH_SIZE : 0);
    // Swapping with an empty string frees the body's memory now, rather than while the calls run
    // and the answer is written.
    std::string{}.swap(request.body());  // what follows needs only what was read from it
    // read_payload has already prepared the 400 body, as a JSON-RPC error.
    if (!parsed) co_return json_answer(request, bhttp::status::bad_request, parsed.error().answer);
    // Parsing comes first, so an unreadable body is reported as such even when its version is also
    // unsupported.
    if (const auto version = header(request, PROTOCOL_VERSION_HEADER); version && !is_supported_version(*version))
        co_return version_refusal(request, *version);

    auto bound = bind_session(request, *parsed);
    if (auto* refused = std::get_if<http::Response>(&bound)) co_return std::move(*refused);
    // The calls run on this request's executor: one that never waits is then
    // answered before the answer's head is written, and all goes out in one write.
    const auto runner = co_await asio::this_coro::executor;
    auto calls =
        dispatch(request, std::get<Bound>(bound), check_members(std::move(parsed).value()), runner, std::move(hangup));
    // Notifications and responses alone are taken and acknowledged at once.
    if (calls->expected == 0) co_return plain(request, bhttp::status::accepted);
    // A client that accepts both media types gets an event stream; a JSON body is sent only when
    // event streams are not accepted.
    if (!accepts.event_stream) {
        http::Response response = co_await answer_as_json(request, std::move(calls));
        co_return response;
    }
    co_return answer_as_events(request, std::move(calls));
}

// Settles from the payload's outline whether it is taken, before anything is built for its members.
std::variant<HttpEndpoint::Bound, http::Response> HttpEndpoint::bind_session(const http::Request& request,
                                                                             const PayloadOutline& payload) {
    if (const auto id = header(request, SESSION_ID_HEADER)) {
        auto session = sessions_.find(*id, carries_call(payload));
        if (!session) return refusal(request, bhttp::status::not_found, SESSION_NOT_FOUND, "Session not found");
        // Both batch checks use only the outline: a batch is refused when the negotiated version
        // forbids batches or when it holds more than MAX_BATCH_SIZE messages.
        if (payload.batch && !session->batches_allowed())
            return refusal(request, bhttp::status::bad_request, INVALID_REQUEST,
                           "Invalid Request: batches are not supported by the negotiated protocol version");
        if (payload.batch && payload.size > MAX_BATCH_SIZE)
            return refusal(request, bhttp::status::bad_request, INVALID_REQUEST,
                           fmt::format("Invalid Request: a batch may hold at most {} messages", MAX_BATCH_SIZE));
        return Bound{std::move(session), std::nullopt};
    }
    // Without a session id, only an initialize request is taken, since it alone can open a
    // session.
    if (!payload.is_initialize_request())
        return refusal(request, bhttp::status::bad_request, SERVER_ERROR,
                       "Bad Request: Mcp-Session-Id header is required");
    if (!sessions_.make_room()) {
        auto refused = refusal(request, bhttp::status::service_unavailable, SERVER_ERROR,
                               "Service Unavailable: every session has a call running; try again shortly");
        refused.set(bhttp::field::retry_after, "1");
        return refused;
    }
    auto handler = factory_();
    auto id = new_session_id();
    // Either failure becomes a 500 with the failing step's text. The handler is checked first, so
    // when both fail, the handler's error is the one reported.
    if (!handler || !id) {
        const Error& failure = !handler ? handler.error() : id.error();
        return refusal(request, bhttp::status::internal_server_error, INTERNAL_ERROR, failure.text());
    }
    // The new id travels in Bound but is not yet in the table; dispatch adds the session only
    // after the handshake.
    return Bound{ServerSession::create(executor_, std::move(handler).value(), options_.workers), std::move(id).value()};
}

std::shared_ptr<HttpEndpoint::Dispatched> HttpEndpoint::dispatch(const http::Request& request, Bound& bound,
                                                                 Payload payload, asio::any_io_executor runner,
                                                                 std::shared_ptr<http::Hangup> hangup) {
    auto calls = std::make_shared<Dispatched>();
    calls->box = std::make_shared<AnswerBox>();
    calls->batch = payload.batch;
    // expected counts the prepared error answers of invalid members plus each valid request. A
    // batch of two requests, one notification and one invalid member expects 3 answers.
    calls->expected = payload.invalid_answers.size();
    for (const auto& message : payload.messages)
        if (message.is_request()) ++calls->expected;
    const CallContext context = call_context(request, std::move(hangup));
    // Invalid members' answers are added first, so they come before any handler's answer in the
    // array or the stream.
    for (auto& answer : payload.invalid_answers) calls->box->add(std::move(answer));
    for (auto& message : payload.messages) {
        // A request's callback holds the box itself; a notification or a response is handed on
        // without a callback and adds nothing to the box.
        if (message.is_request())
            bound.session->handle(
                std::move(message), context,
                [box = calls->box](std::optional<Json> answer) { box->add(std::move(answer)); }, runner);
        else
            bound.session->handle(std::move(message), context, {});
    }
    // Only a handshake that was answered with success opens a session.
    if (bound.new_id && bound.session->state() != ServerSession::State::awaiting_initialize) {
        sessions_.add(*bound.new_id, bound.session);
        calls->new_id = bound.new_id;
    }
    calls->endpoint = shared_from_this();
    // A POST within a session later touches the id it named, and a POST that opened a session
    // touches the new id.
    calls->session_id = calls->new_id ? *calls->new_id : header(request, SESSION_ID_HEADER).value_or("");
    return calls;
}

asio::awaitable<http::Response> HttpEndpoint::answer_as_json(const http::Request& request,
                                                             std::shared_ptr<Dispatched> calls) {
    std::vector<Json> answers;
    // seen counts the slots taken, empty ones too, so the loop ends after exactly expected
    // answers; nothing here bounds how long it waits.
    for (std::size_t seen = 0; seen < calls->expected;) {
        const auto generation = calls->box->arrived.generation();  // before the look: no answer slips past
        for (auto& answer : calls->box->take()) {
            ++seen;
            if (answer) answers.push_back(std::move(*answer));
        }
        if (seen < calls->expected) {
            const bool woke = co_await calls->box->arrived.wait_past(generation);
            (void)woke;  // the loop looks again either way
        }
    }
    calls->finish();
    // When every request ended without an answer, nothing is sent but a 202, as for notifications,
    // and it carries no session header.
    if (answers.empty()) co_return plain(request, bhttp::status::accepted);
    auto response =
        json_answer(request, bhttp::status::ok, calls->batch ? Json(std::move(answers)) : std::move(answers.front()));
    if (calls->new_id) response.set(SESSION_ID_HEADER, *calls->new_id);
    co_return response;
}

http::EventStreamAnswer HttpEndpoint::answer_as_events(const http::Request& request,
                                                       std::shared_ptr<Dispatched> calls) {
    http::EventStreamAnswer answer;
    answer.head = {bhttp::status::ok, request.version()};
    answer.head.set(bhttp::field::content_type, "text/event-stream");
    answer.head.set(bhttp::field::cache_control, "no-cache");
    if (calls->new_id) answer.head.set(SESSION_ID_HEADER, *calls->new_id);
    answer.head.keep_alive(request.keep_alive());
    // The event source owns calls, which keeps the box, the endpoint and the count alive for as
    // long as the stream is written.
    answer.events = std::make_unique<AnswerEvents>(std::move(calls), options_.keep_alive_interval);
    return answer;
}

}  // namespace quorvex::mcp
