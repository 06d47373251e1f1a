/*
 * Runs one MCP session: handle() sorts a message by kind, answers most requests at once through
 * answer_at_once, and gives tools/call to start_call, which spawns one coroutine per call on the
 * runner it is given. Running calls sit in running_, keyed by the request id's JSON text, each
 * with its own cancellation signal. conclude, cancel_running and close all consult that table
 * under mutex_, so the answer of a call cancelled meanwhile is dropped and its responder gets an
 * empty optional. finished() erases the entry and raises idle_ when the table empties, which is
 * what wait_idle waits for. handle_payload fans a payload out and gathers its answers through
 * BatchAnswers.
 */
#include "mcp/server_session.hpp"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "errors/fault.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "mcp/protocol_version.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;

namespace {

// Wraps a tool's text as a content array holding one text item; "hi" becomes
// {"content":[{"type":"text","text":"hi"}]}.
Json text_result(std::string text) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
}

// The record's input_schema goes out under the wire name inputSchema.
Json tool_json(const ToolRecord& tool) {
    return Json{{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.input_schema}};
}

// Collects the answers of one batch and hands them over when the last arrives.
struct BatchAnswers {
    std::mutex mutex;
    std::vector<Json> answers;
    // The requests still unanswered, plus one hold that handle_payload takes while it hands the
    // messages on.
    std::size_t pending = 0;
    ServerSession::PayloadResponder done;

    // Every call counts one down. Only the call that reaches zero moves the answers out and calls
    // done, and it does so outside the lock, so done may take any time. An empty answer (a
    // cancelled request, or the hold being released) is counted but adds nothing.
    void add(std::optional<Json> answer) {
        std::vector<Json> ready;
        {
            std::scoped_lock lock{mutex};
            if (answer) answers.push_back(std::move(*answer));
            if (--pending > 0) return;
            ready = std::move(answers);
        }
        done(std::move(ready));
    }
};

}  // namespace

// Built with new because the constructor is private. The session must be owned by a shared_ptr,
// since start_call and wait_idle use shared_from_this.
std::shared_ptr<ServerSession> ServerSession::create(asio::any_io_executor executor,
                                                     std::shared_ptr<ToolHandler> handler, const Workers& workers) {
    return std::shared_ptr<ServerSession>(new ServerSession(std::move(executor), std::move(handler), workers));
}

ServerSession::ServerSession(asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler,
                             const Workers& workers)
    : serial_(workers.serial(executor)), handler_(std::move(handler)) {}

ServerSession::State ServerSession::state() const {
    std::scoped_lock lock{mutex_};
    return state_;
}

bool ServerSession::batches_allowed() const {
    std::scoped_lock lock{mutex_};
    return version_ && mcp::batches_allowed(*version_);
}

std::size_t ServerSession::running() const {
    std::scoped_lock lock{mutex_};
    return running_.size();
}

void ServerSession::handle(Message message, CallContext context, Responder respond) {
    handle(std::move(message), std::move(context), std::move(respond), serial_);
}

// Notifications are dealt with inline. initialized only moves initializing to ready, so one that
// arrives before initialize or after close changes nothing.
void ServerSession::handle(Message message, CallContext context, Responder respond, asio::any_io_executor runner) {
    switch (message.kind()) {
        case MessageKind::notification: {
            const auto method = message.method();
            if (method == "notifications/initialized") {
                std::scoped_lock lock{mutex_};
                if (state_ == State::initializing) state_ = State::ready;
            } else if (method == "notifications/cancelled") {
                cancel_request(message.params());
            }
            return;  // other notifications need nothing
        }
        case MessageKind::response:
        case MessageKind::error_response: return;  // this server sends no requests, so no answer is awaited
        case MessageKind::request: break;
    }
    // A closed session gives a request no answer; its responder still gets exactly one call.
    if (state() == State::closed) {
        respond(std::nullopt);
        return;
    }
    if (message.method() == "tools/call") {
        start_call(std::move(message), std::move(context), std::move(respond), std::move(runner));
        return;
    }
    respond(answer_at_once(message));
}

void ServerSession::handle_payload(Payload payload, CallContext context, PayloadResponder done) {
    // A refused batch gets a single error with a null id, not one error per member.
    if (payload.batch && !batches_allowed()) {
        done({error_response(nullptr, RpcError{INVALID_REQUEST, "Invalid Request: batches are not supported by "
                                                                "the negotiated protocol version"})});
        return;
    }
    auto batch = std::make_shared<BatchAnswers>();
    batch->answers = std::move(payload.invalid_answers);
    batch->done = std::move(done);
    // Without the hold, a request answered inline during the loop could bring pending to zero and
    // fire done before later members were handed on. The add at the end releases the hold. With no
    // requests in the payload, done gets only the invalid members' answers, which may be none.
    batch->pending = 1;  // held until every message has been handed on
    for (auto& message : payload.messages) {
        if (message.is_request()) {
            {
                std::scoped_lock lock{batch->mutex};
                ++batch->pending;
            }
            handle(std::move(message), context, [batch](std::optional<Json> answer) { batch->add(std::move(answer)); });
        } else {
            // A notification or response gets an empty responder, which handle never calls.
            handle(std::move(message), context, {});
        }
    }
    batch->add(std::nullopt);
}

Json ServerSession::initialize(const Message& request) {
    const Json& params = request.params();
    const auto requested = params.is_object() ? params.find("protocolVersion") : Json::const_iterator{};
    if (!params.is_object() || requested == params.end() || !requested->is_string())
        return error_response(request.id(),
                              RpcError{INVALID_PARAMS, "Invalid params: initialize needs a protocolVersion"});
    const ServerInfo info = handler_->server_info();
    // An unsupported requested version falls back to the latest. For example, "2023-01-01" is
    // answered with "2025-11-25".
    std::string version{negotiate_version(requested->get<std::string>())};
    {
        std::scoped_lock lock{mutex_};
        // Checked under the lock, so of two initialize requests racing each other only the first
        // succeeds. The stored version is what batches_allowed reads later.
        if (state_ != State::awaiting_initialize)
            return error_response(request.id(),
                                  RpcError{INVALID_REQUEST, "Invalid Request: the session is already initialized"});
        state_ = State::initializing;
        version_ = version;
    }
    Json result{{"protocolVersion", version},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", info.name}, {"version", info.version}}}};
    if (info.instructions) result["instructions"] = *info.instructions;
    return result_response(request.id(), std::move(result));
}

// Methods this server offers nothing for get empty lists. Any other method gets -32601, with the
// method name as the error message.
std::optional<Json> ServerSession::answer_at_once(const Message& request) {
    const auto method = request.method();
    const Json& id = request.id();
    if (method == "initialize") return initialize(request);
    if (method == "ping") return result_response(id, Json::object());
    if (method == "tools/list") {
        Json tools = Json::array();
        for (const auto& tool : handler_->list_tools()) tools.push_back(tool_json(tool));
        return result_response(id, Json{{"tools", std::move(tools)}});
    }
    if (method == "prompts/list") return result_response(id, Json{{"prompts", Json::array()}});
    if (method == "resources/list") return result_response(id, Json{{"resources", Json::array()}});
    if (method == "resources/templates/list") return result_response(id, Json{{"resourceTemplates", Json::array()}});
    if (method == "completion/complete")
        return result_response(id, Json{{"completion", {{"values", Json::array()}, {"hasMore", false}}}});
    return error_response(id, RpcError{METHOD_NOT_FOUND, method});
}

void ServerSession::start_call(Message request, CallContext context, Responder respond, asio::any_io_executor runner) {
    const Json id = request.id();
    // operator[] inserts a null params when there is none, which the object check below then
    // refuses.
    Json& params = request.body["params"];  // the request is ours: its arguments are moved on, not copied
    const auto name = params.is_object() ? params.find("name") : Json::iterator{};
    if (!params.is_object() || name == params.end() || !name->is_string()) {
        respond(error_response(id, RpcError{INVALID_PARAMS, "Invalid params: tools/call needs a tool name"}));
        return;
    }
    std::optional<Json> arguments;
    if (const auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
        if (!args->is_object()) {
            respond(error_response(id, RpcError{INVALID_PARAMS, "Invalid params: arguments must be an object"}));
            return;
        }
        arguments = std::move(*args);
    }
    // Ids are told apart by their JSON text, so 1 and "1" are two different keys ("1" and
    // "\"1\"").
    std::string key = dump(id);
    auto signal = std::make_shared<asio::cancellation_signal>();
    const auto hangup = context.hangup;
    {
        std::scoped_lock lock{mutex_};
        // Only an id that is still running is refused. Once finished() has erased it, the id may
        // be used again.
        if (running_.contains(key)) {
            respond(error_response(id, RpcError{INVALID_REQUEST, "Invalid Request: request id already in use"}));
            return;
        }
        // Registered before the spawn, so conclude and cancellation find the entry even when the
        // call ends inline.
        running_.emplace(key, Running{signal, runner, false});
    }
    // The body hands its response on itself, before the coroutine's completion:
    // co_spawn starts a body inline on the executor it runs on, but always posts
    // its completion, and a call that never waits is then answered at once.
    auto body = [](std::shared_ptr<ServerSession> self, std::string call_key, Json call_id, std::string tool,
                   std::optional<Json> tool_arguments, CallContext call_context,
                   Responder deliver) -> asio::awaitable<void> {
        std::optional<Json> response;
        std::exception_ptr failure;
        try {
            auto result =
                co_await self->handler_->call_tool(std::move(tool), std::move(tool_arguments), std::move(call_context));
            if (result)
                response = result_response(call_id, text_result(std::move(result).value()));
            else
                response = error_response(call_id, result.error());
        } catch (...) {
            failure = std::current_exception();
        }
        // Called inside the body, so the answer goes out before the coroutine's completion is
        // posted.
        self->conclude(call_key, call_id, std::move(response), failure, deliver);
    };
    asio::co_spawn(runner,
                   body(shared_from_this(), std::move(key), id, name->get<std::string>(), std::move(arguments),
                        std::move(context), std::move(respond)),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr failure) {
                       // The body catches the tool's own failures, so an exception reaches this
                       // point only when conclude or the responder throws.
                       if (failure) log::error(log_targets::MCP, "a tool call ended without its answer");
                   }));
    // After the spawn: a cancellation emitted before the call has started would find no
    // handler. A call that answered at once has nothing left to cancel.
    if (hangup && still_running(dump(id), signal.get()))
        hangup->on_hangup([weak = weak_from_this(), key = dump(id), signal] {
            // Holds the session weakly, so a pending hangup does not keep it alive. It also passes
            // the signal, so a later call that reuses the id is not cancelled.
            if (const auto self = weak.lock()) self->cancel_running(key, signal.get());
        });
}

// Compares the signal as well as the key, so it is false once this call has finished, even if
// another call has since taken its id.
bool ServerSession::still_running(const std::string& key, const asio::cancellation_signal* signal) const {
    std::scoped_lock lock{mutex_};
    const auto it = running_.find(key);
    return it != running_.end() && it->second.signal.get() == signal;
}

void ServerSession::conclude(const std::string& key, const Json& id, std::optional<Json> response,
                             std::exception_ptr failure, const Responder& respond) {
    bool cancelled;
    {
        std::scoped_lock lock{mutex_};
        const auto it = running_.find(key);
        // A missing entry also counts as cancelled.
        cancelled = it == running_.end() || it->second.cancelled;
    }
    // Erased before responding, so the id is free again by the time the client sees the answer,
    // and idle_ is raised first.
    finished(key);
    if (cancelled) return respond(std::nullopt);
    if (failure) {
        // The client is told only "Internal error"; any text from the exception goes to the log
        // alone.
        if (const auto what = fault_text(failure))
            log::error(log_targets::MCP, "a tool call failed with an exception", {{"what", *what}});
        else
            log::error(log_targets::MCP, "a tool call failed with an exception");
        return respond(error_response(id, RpcError{INTERNAL_ERROR, "Internal error"}));
    }
    respond(std::move(response));
}

void ServerSession::cancel_request(const Json& params) {
    if (!params.is_object() || !params.contains("requestId")) return;
    // The requestId is dumped the same way as the key, so an id matches whatever JSON type it has.
    // Without `only`, any call under that id is cancelled.
    cancel_running(dump(params["requestId"]), nullptr);
}

void ServerSession::cancel_running(const std::string& key, const asio::cancellation_signal* only) {
    std::shared_ptr<asio::cancellation_signal> signal;
    asio::any_io_executor runner;
    {
        std::scoped_lock lock{mutex_};
        const auto it = running_.find(key);
        // A call already marked cancelled is not signalled a second time.
        if (it == running_.end() || it->second.cancelled) return;  // finished already, or never known
        if (only && it->second.signal.get() != only) return;       // a later request that reuses the id
        it->second.cancelled = true;
        signal = it->second.signal;
        runner = it->second.runner;
    }
    // A signal is emitted on the executor its operation runs on.
    asio::post(runner, [signal] { signal->emit(asio::cancellation_type::terminal); });
}

// idle_ is raised each time the table becomes empty, not just once.
void ServerSession::finished(const std::string& key) {
    bool idle;
    {
        std::scoped_lock lock{mutex_};
        running_.erase(key);
        idle = running_.empty();
    }
    if (idle) idle_.raise();
}

void ServerSession::close() {
    std::vector<std::pair<std::shared_ptr<asio::cancellation_signal>, asio::any_io_executor>> signals;
    {
        std::scoped_lock lock{mutex_};
        // The state is set first, so any request handled after this gets no answer. The signals
        // are collected under the lock and emitted after it is released, each on its call's
        // runner.
        state_ = State::closed;
        for (auto& [key, entry] : running_) {
            if (entry.cancelled) continue;
            entry.cancelled = true;
            signals.emplace_back(entry.signal, entry.runner);
        }
    }
    for (auto& [signal, runner] : signals)
        asio::post(runner, [signal = std::move(signal)] { signal->emit(asio::cancellation_type::terminal); });
}

// self keeps the session alive across each suspension.
asio::awaitable<void> ServerSession::wait_idle() {
    auto self = shared_from_this();
    for (;;) {
        // Read before running() is checked, so a raise that comes between the check and the wait
        // is not missed.
        const auto seen = idle_.generation();
        if (running() == 0) co_return;
        const bool woke = co_await idle_.wait_past(seen);
        // A false wait ends this too, even when calls are still running.
        if (!woke) co_return;
    }
}

}  // namespace quorvex::mcp
