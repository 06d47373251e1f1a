#pragma once
// The Streamable HTTP server transport: one endpoint, mountable at any path,
// with its own sessions and a factory that builds each new session's handler.
// It takes one parsed request and returns the answer in the HTTP server's
// terms (http/answer.hpp): a plain response, or an event stream whose events
// the caller writes as they come. The connection, its I/O and the routing are
// the HTTP server's (src/http).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "http/answer.hpp"
#include "http/hangup.hpp"
#include "http/message.hpp"
#include "mcp/http_server/answers.hpp"
#include "mcp/http_server/session_table.hpp"
#include "mcp/server_session.hpp"
#include "mcp/tool_handler.hpp"

namespace quorvex::mcp {

struct HttpEndpointOptions {
    // A comment line goes out this often on an event stream while a call runs.
    std::chrono::steady_clock::duration keep_alive_interval = std::chrono::seconds(15);
    // How many sessions are kept, and how long each may stay silent.
    SessionLimits sessions{};
    // How often idle sessions are looked for: often enough that a session which
    // stopped at its handshake is gone within a minute.
    std::chrono::steady_clock::duration sweep_interval = std::chrono::seconds(15);
    // Where each session's own work runs (see ServerSession::create).
    Workers workers{};
};

// The most messages one POST's batch may hold; a larger one is refused whole.
// At this size even a batch whose members are all refused has answers of at
// most 130 KB besides the ids they echo, well within a request body's limit.
inline constexpr std::size_t MAX_BATCH_SIZE = 1000;

class HttpEndpoint : public std::enable_shared_from_this<HttpEndpoint> {
public:
    static std::shared_ptr<HttpEndpoint> create(boost::asio::any_io_executor executor, HandlerFactory factory,
                                                HttpEndpointOptions options = {});

    // Answers one request. Requests addressed to another host than this machine
    // (a DNS rebinding page) or sent from a foreign Origin are refused with 403.
    // Once `hangup` is raised, the calls the request started are cancelled.
    boost::asio::awaitable<http::Answer> handle(http::Request request, std::shared_ptr<http::Hangup> hangup = {});

    // What handle() refuses from a request's head alone (its body not read):
    // a foreign Host or Origin (403), a method it does not offer (405).
    std::optional<http::Response> screen(const http::Request& head) const;

    // Forgets the sessions that have been idle past the limit; the sweeper calls it.
    void expire_idle_sessions();

    // The requests of one POST on their way (defined with the endpoint's code).
    struct Dispatched;

private:
    // The session a POST runs in; `new_id` set when the POST opens it.
    struct Bound {
        std::shared_ptr<ServerSession> session;
        std::optional<std::string> new_id;
    };
    HttpEndpoint(boost::asio::any_io_executor executor, HandlerFactory factory, HttpEndpointOptions options);

    boost::asio::awaitable<http::Answer> post(http::Request request, std::shared_ptr<http::Hangup> hangup);
    http::Response remove(const http::Request& request);
    std::variant<Bound, http::Response> bind_session(const http::Request& request, const PayloadOutline& payload);
    std::shared_ptr<Dispatched> dispatch(const http::Request& request, Bound& bound, Payload payload,
                                         boost::asio::any_io_executor runner, std::shared_ptr<http::Hangup> hangup);
    boost::asio::awaitable<http::Response> answer_as_json(const http::Request& request,
                                                          std::shared_ptr<Dispatched> calls);
    http::EventStreamAnswer answer_as_events(const http::Request& request, std::shared_ptr<Dispatched> calls);

    boost::asio::any_io_executor executor_;
    HandlerFactory factory_;
    HttpEndpointOptions options_;

    SessionTable sessions_;
};

}  // namespace quorvex::mcp
