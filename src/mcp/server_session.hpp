#pragma once
// The server side of one MCP session, independent of its transport: the
// handshake, version negotiation, tools/list and tools/call dispatched to a
// ToolHandler, the defaults for every other method, and cancellation (by the
// client's notification, or when the transport reports the client gone). Each
// tools/call runs as a coroutine of its own, on the session's serial executor
// or on the executor its caller names.

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "async/wakeup.hpp"
#include "async/workers.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/tool_handler.hpp"

namespace quorvex::mcp {

class ServerSession : public std::enable_shared_from_this<ServerSession> {
public:
    enum class State { awaiting_initialize, initializing, ready, closed };

    // Receives the answer to one request: the response, or none when the request
    // was cancelled or the session ended before it finished. May be called on any thread.
    using Responder = std::function<void(std::optional<Json>)>;
    // Receives the answers to a whole payload (empty when it held no request).
    using PayloadResponder = std::function<void(std::vector<Json>)>;

    // The session's own work runs on `workers.serial(executor)`.
    static std::shared_ptr<ServerSession> create(boost::asio::any_io_executor executor,
                                                 std::shared_ptr<ToolHandler> handler, const Workers& workers = {});

    // Handles one message. A request's `respond` is called exactly once, possibly
    // before this returns; for notifications and responses it is never called.
    void handle(Message message, CallContext context, Responder respond);
    // The same, with a tools/call run on `runner`. Called on `runner` itself, a
    // call that never waits answers before this returns.
    void handle(Message message, CallContext context, Responder respond, boost::asio::any_io_executor runner);

    // Handles a whole payload: a batch where the negotiated version allows one
    // (else one -32600 answer), or a single message; `done` gets every answer at
    // once when the last request has finished.
    void handle_payload(Payload payload, CallContext context, PayloadResponder done);

    State state() const;
    bool batches_allowed() const;
    std::size_t running() const;

    // Ends the session: cancels every running request; later requests get no answer.
    void close();
    // Completes once no request is running.
    boost::asio::awaitable<void> wait_idle();

private:
    struct Running {
        std::shared_ptr<boost::asio::cancellation_signal> signal;
        boost::asio::any_io_executor runner;  // where the call runs, and so where its signal is emitted
        bool cancelled = false;
    };

    ServerSession(boost::asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler, const Workers& workers);

    Json initialize(const Message& request);
    std::optional<Json> answer_at_once(const Message& request);
    void start_call(Message request, CallContext context, Responder respond, boost::asio::any_io_executor runner);
    // Hands a finished call's response on, unless the call was cancelled meanwhile.
    void conclude(const std::string& key, const Json& id, std::optional<Json> response, std::exception_ptr failure,
                  const Responder& respond);
    void cancel_request(const Json& params);
    // Cancels the running request `key`; with `only`, just when it is the call with that signal.
    void cancel_running(const std::string& key, const boost::asio::cancellation_signal* only);
    bool still_running(const std::string& key, const boost::asio::cancellation_signal* signal) const;
    void finished(const std::string& key);

    boost::asio::any_io_executor serial_;  // see async/workers.hpp
    std::shared_ptr<ToolHandler> handler_;
    Wakeup idle_;

    mutable std::mutex mutex_;  // guards the members below
    State state_ = State::awaiting_initialize;
    std::optional<std::string> version_;
    std::map<std::string, Running> running_;  // by the request id's JSON text
};

}  // namespace quorvex::mcp
