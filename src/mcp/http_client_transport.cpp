#include "mcp/http_client_transport.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "async/async_io.hpp"
#include "json_limits.hpp"
#include "mcp/http_header_names.hpp"
#include "mcp/inbox.hpp"
#include "mcp/sse_parser.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;

namespace {

// An event's data goes out as one line of standard output, so it has the bound of any message.
constexpr std::size_t MAX_EVENT_BYTES = MAX_MESSAGE_BYTES;
// Enough of a refusal's body for the server's own text, and all that is read of a
// body only drained; the rest is not read.
constexpr std::size_t MAX_REFUSAL_TEXT = 4096;
// The server took none of the message and asks for it again shortly.
constexpr unsigned BUSY_STATUS = 503;

// The ids of the requests a message (or a batch) carries: each is owed a response.
std::vector<Json> request_ids(const Json& message) {
    std::vector<Json> ids;
    const auto add = [&](const Json& one) {
        if (one.is_object() && one.contains("method") && one.contains("id")) ids.push_back(one["id"]);
    };
    if (message.is_array())
        for (const auto& member : message) add(member);
    else
        add(message);
    return ids;
}

// The request a cancellation gives up, if the message is one.
std::optional<Json> cancelled_request(const Json& message) {
    if (!message.is_object() || message.value("method", "") != "notifications/cancelled") return std::nullopt;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object() || !params->contains("requestId")) return std::nullopt;
    return (*params)["requestId"];
}

// The JSON-RPC answer a refusal carries, if it carries one: the server says in it
// why, and the client is owed it. An answer to a single request names that
// request, which a server that refused the message before reading it could not.
std::optional<Json> refusal_answer(std::string_view body, const Json& message) {
    auto payload = parse_payload(body, InvalidMembers::dropped);
    if (!payload || payload->batch || payload->messages.size() != 1) return std::nullopt;
    Json answer = std::move(payload->messages.front().body);
    if (!answer.contains("error")) return std::nullopt;
    const auto ids = request_ids(message);
    if (answer["id"].is_null() && !message.is_array() && ids.size() == 1) answer["id"] = ids.front();
    return answer;
}

// The server's own words in a refusal: the message of a JSON-RPC error, else the body as text.
std::string refusal_text(std::string_view body) {
    const Json refusal = read_json(body).value_or(Json{});
    if (refusal.is_object() && refusal.contains("error") && refusal["error"].is_object() &&
        refusal["error"].contains("message") && refusal["error"]["message"].is_string())
        return refusal["error"]["message"].get<std::string>();
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.remove_suffix(1);
    return std::string{body};
}

}  // namespace

struct HttpClientTransport::State : std::enable_shared_from_this<State> {
    State(asio::any_io_executor executor, std::shared_ptr<net::HttpClient> http_client, std::string endpoint_url,
          const Workers& workers, BusyRetry retry)
        : serial_executor(workers.serial(executor)),
          client(std::move(http_client)),
          url(std::move(endpoint_url)),
          busy_retry(retry) {}

    asio::any_io_executor serial_executor;
    std::shared_ptr<net::HttpClient> client;
    std::string url;
    BusyRetry busy_retry;

    std::mutex mutex;  // guards the members below
    std::optional<std::string> session_id;
    std::optional<std::string> version;
    std::optional<Json> initialize_request;  // relayed, kept for a replay
    std::optional<Json> initialized_notification;
    // The ids of the requests posted whose responses have not come, less those the client cancelled.
    std::multiset<Json> awaited;
    bool ended = false;
    bool lost = false;             // an answer broke off: the server has gone away
    std::optional<Error> failure;  // the server broke the protocol: this side has failed
    std::uint64_t next_reader = 0;
    std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> readers;

    // What receive() hands out. It is filled with no lock of ours held, on the thread
    // that took what it gets and outside the HTTP client's callbacks (a reader runs as
    // a coroutine of its own), as it asks.
    Inbox inbox;

    net::Request post(const Json& message) {
        auto request = net::Request::post_json(url, dump(message));
        request.headers.push_back({"Accept", "application/json, text/event-stream"});
        std::scoped_lock lock{mutex};
        if (session_id) request.headers.push_back({std::string{SESSION_ID_HEADER}, *session_id});
        if (version) request.headers.push_back({std::string{PROTOCOL_VERSION_HEADER}, *version});
        return request;
    }

    // Takes one JSON text from the server: a message or a batch. False when it
    // could not be read at all.
    bool deliver(std::string_view text, const std::optional<Json>& drop_id) {
        // The server's garbage is not the client's business: neither a text it
        // cannot read nor the members of a batch that are not messages.
        auto payload = parse_payload(text, InvalidMembers::dropped);
        if (!payload) return false;
        std::vector<Message> kept;
        for (auto& message : payload->messages) {
            if (drop_id && !message.body.contains("method") && message.id() == *drop_id) continue;
            kept.push_back(std::move(message));
        }
        if (kept.empty()) return true;
        {
            std::scoped_lock lock{mutex};
            for (const auto& message : kept) {
                if (!message.body.contains("method")) settle(message.id());
                // The answer to initialize names the version later requests carry.
                if (initialize_request && !message.body.contains("method") &&
                    message.id() == (*initialize_request)["id"] && message.body.contains("result") &&
                    message.body["result"].contains("protocolVersion") &&
                    message.body["result"]["protocolVersion"].is_string())
                    version = message.body["result"]["protocolVersion"].get<std::string>();
            }
        }
        payload->messages = std::move(kept);
        inbox.push(std::move(payload).value());
        return true;
    }

    // Takes one request of `id` off those awaited; false when none was. The caller holds the mutex.
    bool settle(const Json& id) {
        const auto owed = awaited.find(id);
        if (owed == awaited.end()) return false;
        awaited.erase(owed);
        return true;
    }

    void await_answers(const std::vector<Json>& ids) {
        std::scoped_lock lock{mutex};
        awaited.insert(ids.begin(), ids.end());
    }

    // The client gave the request up: it is owed nothing more.
    void forget(const Json& id) {
        std::scoped_lock lock{mutex};
        settle(id);
    }

    // Hands the client an answer the server sent in a refusal, in place of those of the message's requests.
    void answer_refused(Json answer, const std::vector<Json>& ids) {
        {
            std::scoped_lock lock{mutex};
            for (const auto& id : ids) settle(id);
        }
        Payload payload;
        payload.messages.push_back(Message{std::move(answer)});
        inbox.push(std::move(payload));
    }

    // An answer that ended without the response of some of its requests: each gets an error
    // of its own, or the client would wait for it for ever. `why` says what the answer was.
    void answer_missing(const std::vector<Json>& ids, std::string_view why) {
        Payload errors;
        {
            std::scoped_lock lock{mutex};
            for (const auto& id : ids) {
                if (!settle(id)) continue;
                errors.messages.push_back(
                    Message{error_response(id, RpcError{INTERNAL_ERROR, fmt::format("Internal error: {}", why)})});
            }
        }
        if (errors.messages.empty()) return;
        inbox.push(std::move(errors));
    }

    // An answer that breaks off (not one we abandoned) means the server is gone:
    // its pending answers will never come, so this side of the session ends.
    void lose_if_broken(const Error& error) {
        if (error.has_kind(net::HttpErrorKind::cancelled)) return;
        {
            std::scoped_lock lock{mutex};
            lost = true;
        }
        inbox.end();
    }

    static bool is_event_stream(const net::ResponseStream& stream) {
        return stream.header("Content-Type").value_or("").find("text/event-stream") != std::string_view::npos;
    }

    // The first protocol failure of the server ends this side with that error.
    void fail(Error error) {
        {
            std::scoped_lock lock{mutex};
            if (!failure) failure = error;
        }
        inbox.fail(std::move(error));
    }

    // Delivers what a whole body (the rest of one, for events) carries; false once
    // the stream has failed and is not to be read further. A JSON body that is
    // read whole answers the requests `ids` that it does not answer with an error.
    bool take_body(const net::ResponseStream& stream, SseParser& parser, const Result<std::string>& body,
                   const std::optional<Json>& drop_id, const std::vector<Json>& ids) {
        if (!body) {
            // An answer past the bound is the server's fault, as an event past it is.
            if (body.error().has_kind(net::HttpErrorKind::too_large))
                fail(body.error().wrap("reading the server's answer"));
            else
                lose_if_broken(body.error());
            return false;
        }
        if (is_event_stream(stream)) {
            auto events = parser.feed(*body);
            if (!events) {
                fail(std::move(events).error().wrap("reading the server's event stream"));
                return false;
            }
            for (const auto& data : *events) deliver(data, drop_id);
        } else if (body->empty()) {
            answer_missing(ids, "the hub's answer to this request was empty");
        } else if (!deliver(*body, drop_id)) {
            answer_missing(ids, "the hub's answer to this request could not be read as JSON-RPC");
        } else {
            answer_missing(ids, "the hub's answer held no response to this request");
        }
        return true;
    }

    // Reads an answer's body to its end, delivering what it carries.
    asio::awaitable<void> read_body(net::ResponseStream stream, std::optional<Json> drop_id, std::vector<Json> ids) {
        SseParser parser{MAX_EVENT_BYTES};
        if (!is_event_stream(stream)) {
            auto body = co_await stream.read_all(MAX_EVENT_BYTES);  // it goes out as one line too
            take_body(stream, parser, body, drop_id, ids);
            co_return;
        }
        for (;;) {
            auto piece = co_await stream.read_some();
            if (!piece || piece->empty()) {
                if (!piece)
                    lose_if_broken(piece.error());
                else
                    answer_missing(ids, STREAM_ENDED);
                co_return;
            }
            if (!take_body(stream, parser, piece, drop_id, ids)) co_return;  // the stream is abandoned with its frame
        }
    }

    static constexpr std::string_view STREAM_ENDED = "the hub's event stream ended without a response to this request";

    // Runs read_body as a worker of its own that close() can stop; an answer that
    // came whole with its head (most do) is delivered at once instead.
    void spawn_reader(net::ResponseStream stream, std::optional<Json> drop_id, std::vector<Json> ids) {
        if (auto whole = stream.rest_if_ended()) {
            SseParser parser{MAX_EVENT_BYTES};
            const bool events = is_event_stream(stream);
            bool readable = !whole->error || events;
            if (readable) readable = take_body(stream, parser, std::move(whole->rest), drop_id, ids);
            if (whole->error)
                lose_if_broken(*whole->error);
            else if (readable && events)
                answer_missing(ids, STREAM_ENDED);
            return;
        }
        auto signal = std::make_shared<asio::cancellation_signal>();
        std::uint64_t key;
        {
            std::scoped_lock lock{mutex};
            key = next_reader++;
            readers.emplace(key, signal);
        }
        asio::co_spawn(serial_executor, read_body(std::move(stream), std::move(drop_id), std::move(ids)),
                       asio::bind_cancellation_slot(signal->slot(),
                                                    [self = shared_from_this(), key, signal](std::exception_ptr) {
                                                        std::scoped_lock lock{self->mutex};
                                                        self->readers.erase(key);
                                                    }));
    }

    // Posts one message, again while the server is busy and the retry window
    // lasts; the answer's headers have arrived when this returns.
    asio::awaitable<Result<net::ResponseStream>> post_once(const Json& message) {
        const auto give_up_at = std::chrono::steady_clock::now() + busy_retry.window;
        auto pause = busy_retry.first_pause;
        for (;;) {
            auto answer = co_await client->open(post(message));
            if (!answer) co_return std::move(answer).error();
            const bool retry =
                answer->status() == BUSY_STATUS && std::chrono::steady_clock::now() + pause <= give_up_at;
            if (!retry) {
                if (auto id = answer->header(SESSION_ID_HEADER)) {
                    std::scoped_lock lock{mutex};
                    session_id = std::string{*id};
                }
                co_return std::move(answer).value();
            }
            auto drained = co_await answer->read_all(MAX_REFUSAL_TEXT);  // a short text; past that, abandoned
            (void)drained;
            const bool slept = co_await sleep_for(pause);
            if (!slept) co_return Error("the transport was stopped while the server was busy");
            pause = std::min(pause * 2, busy_retry.longest_pause);
        }
    }

    // A new session: the relayed handshake again, its answer dropped.
    asio::awaitable<Result<void>> reopen() {
        std::optional<Json> initialize, initialized;
        {
            std::scoped_lock lock{mutex};
            session_id.reset();
            version.reset();
            initialize = initialize_request;
            initialized = initialized_notification;
        }
        if (!initialize) co_return Error("the server forgot the session and there is no handshake to replay");
        auto answer = co_await post_once(*initialize);
        if (!answer) co_return std::move(answer).error().wrap("replaying initialize");
        if (answer->status() / 100 != 2)
            co_return Error(fmt::format("replaying initialize: the server answered HTTP {}", answer->status()));
        co_await read_body(std::move(answer).value(), (*initialize)["id"], {});  // sets the version, drops the answer
        if (initialized) {
            auto sent = co_await post_once(*initialized);
            if (!sent) co_return std::move(sent).error().wrap("replaying the initialized notification");
            // Read only to finish the exchange: the notification's answer carries nothing.
            auto initialized_answer = co_await sent->read_all(MAX_REFUSAL_TEXT);
            (void)initialized_answer;
        }
        co_return ok();
    }
};

HttpClientTransport::HttpClientTransport(asio::any_io_executor executor, std::shared_ptr<net::HttpClient> client,
                                         std::string url, const Workers& workers, BusyRetry busy_retry)
    : state_(std::make_shared<State>(std::move(executor), std::move(client), std::move(url), workers, busy_retry)) {}

HttpClientTransport::~HttpClientTransport() {
    std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
    {
        std::scoped_lock lock{state_->mutex};
        for (auto& [key, signal] : state_->readers) signals.push_back(signal);
    }
    asio::post(state_->serial_executor, [signals] {
        for (auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
    });
}

std::optional<std::string> HttpClientTransport::protocol_version() const {
    std::scoped_lock lock{state_->mutex};
    return state_->version;
}

asio::awaitable<Result<std::optional<Payload>>> HttpClientTransport::receive() {
    auto state = state_;
    auto next = co_await state->inbox.next();
    co_return next;
}

asio::awaitable<Result<void>> HttpClientTransport::send(Json message) {
    auto state = state_;
    {
        std::scoped_lock lock{state->mutex};
        if (state->ended) co_return Error("the transport to the server is closed");
        if (state->failure) co_return *state->failure;
        if (state->lost) co_return Error("the connection to the server was lost");
        if (message.is_object() && message.value("method", "") == "initialize" && message.contains("id"))
            state->initialize_request = message;
        if (message.is_object() && message.value("method", "") == "notifications/initialized")
            state->initialized_notification = message;
    }
    if (auto given_up = cancelled_request(message)) state->forget(*given_up);
    const auto ids = request_ids(message);
    state->await_answers(ids);
    const bool had_session = [&] {
        std::scoped_lock lock{state->mutex};
        return state->session_id.has_value() && state->initialize_request.has_value() &&
               !(message.is_object() && message.value("method", "") == "initialize");
    }();
    auto answer = co_await state->post_once(message);
    if (!answer) co_return std::move(answer).error().wrap("posting a message to the server");
    if (answer->status() == 404 && had_session) {
        // Read only to finish the exchange: the session is opened again whatever it says.
        auto forgotten_session_text = co_await answer->read_all(MAX_REFUSAL_TEXT);
        (void)forgotten_session_text;
        auto reopened = co_await state->reopen();
        if (!reopened)
            co_return std::move(reopened).error().wrap("starting a new session after the server forgot ours");
        answer = co_await state->post_once(message);
        if (!answer) co_return std::move(answer).error().wrap("posting a message to the server");
    }
    const unsigned status = answer->status();
    if (status / 100 == 2) {
        if (status == 202) {
            auto drained = co_await answer->read_all(MAX_REFUSAL_TEXT);
            (void)drained;
            state->answer_missing(ids, "the hub took this request without answering it");
        } else {
            state->spawn_reader(std::move(answer).value(), std::nullopt, ids);
        }
        co_return ok();
    }
    // Any other answer (a refusal, a redirect that is not followed) means the message was not
    // taken. A refusal that carries a JSON-RPC answer is the server's answer to the message:
    // the client gets it and the session goes on. Else the caller learns it as a failed send,
    // with the server's own text when it gave one.
    std::string body;
    while (body.size() < MAX_REFUSAL_TEXT) {
        auto piece = co_await answer->read_some();
        if (!piece || piece->empty()) break;
        body += *piece;
    }
    const std::string_view text_read = std::string_view{body}.substr(0, MAX_REFUSAL_TEXT);
    if (auto relayed = refusal_answer(text_read, message)) {
        state->answer_refused(std::move(*relayed), ids);
        co_return ok();
    }
    const std::string refused = fmt::format("the server refused the message with HTTP {}", status);
    const std::string text = refusal_text(text_read);
    co_return text.empty() ? Error(refused) : Error(text).wrap(refused);
}

asio::awaitable<void> HttpClientTransport::close() {
    auto state = state_;
    std::optional<std::string> session;
    std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
    {
        std::scoped_lock lock{state->mutex};
        if (state->ended) co_return;
        state->ended = true;
        session = state->session_id;
        for (auto& [key, signal] : state->readers) signals.push_back(signal);
    }
    state->inbox.end();
    asio::post(state->serial_executor, [signals] {
        for (auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
    });
    if (session) {
        auto request = net::Request::delete_(state->url);
        request.headers.push_back({std::string{SESSION_ID_HEADER}, *session});
        if (auto version = protocol_version())
            request.headers.push_back({std::string{PROTOCOL_VERSION_HEADER}, *version});
        request.max_body_bytes = MAX_REFUSAL_TEXT;
        // The transport ends whatever the server answers to the DELETE.
        auto delete_answer = co_await state->client->send(std::move(request));
        (void)delete_answer;
    }
}

}  // namespace quorvex::mcp
