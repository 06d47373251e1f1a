#pragma once
// The Streamable HTTP server transport: one endpoint, mountable at any path,
// with its own sessions and a factory that builds each new session's handler.
// The router hands it each parsed request together with the connection's
// stream; it writes the answer, a plain response or an event stream.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "mcp/server_session.hpp"
#include "mcp/tool_handler.hpp"

namespace quorvex::mcp {

struct HttpEndpointOptions {
    // A comment line goes out this often on an event stream while a call runs.
    std::chrono::steady_clock::duration keep_alive_interval = std::chrono::seconds(15);
    // A session with nothing running is forgotten after this long without a request.
    std::chrono::steady_clock::duration idle_limit = std::chrono::hours(24);
    // How often idle sessions are looked for.
    std::chrono::steady_clock::duration sweep_interval = std::chrono::minutes(1);
};

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

class HttpEndpoint : public std::enable_shared_from_this<HttpEndpoint> {
public:
    static std::shared_ptr<HttpEndpoint> create(boost::asio::any_io_executor executor, HandlerFactory factory,
                                                HttpEndpointOptions options = {});

    // Answers one request on `stream`; yields whether the connection may carry
    // another request. The stream must outlive the call.
    boost::asio::awaitable<bool> serve(HttpRequest request, boost::beast::tcp_stream& stream);

    std::size_t session_count() const;

    // Forgets the sessions that have been idle past the limit; the sweeper calls it.
    void expire_idle_sessions();

private:
    struct Session {
        std::shared_ptr<ServerSession> core;
        std::chrono::steady_clock::time_point last_seen;
    };

    HttpEndpoint(boost::asio::any_io_executor executor, HandlerFactory factory, HttpEndpointOptions options);

    boost::asio::awaitable<bool> post(HttpRequest request, boost::beast::tcp_stream& stream);
    boost::asio::awaitable<bool> remove(HttpRequest request, boost::beast::tcp_stream& stream);
    std::shared_ptr<ServerSession> find(const std::string& id);
    void touch(const std::string& id);

    boost::asio::any_io_executor executor_;
    HandlerFactory factory_;
    HttpEndpointOptions options_;

    mutable std::mutex mutex_;  // guards sessions_
    std::map<std::string, Session> sessions_;
};

// True for an Origin naming this machine: http or https, host localhost,
// 127.0.0.1 or [::1], any port.
bool is_loopback_origin(std::string_view origin);

// Serves one connection: reads requests and hands each to the endpoint.
boost::asio::awaitable<void> serve_connection(boost::beast::tcp_stream stream, std::shared_ptr<HttpEndpoint> endpoint);

// Serves the endpoint at every path on every connection the acceptor takes
// (for programs that mount nothing else).
boost::asio::awaitable<void> serve_endpoint(boost::asio::ip::tcp::acceptor acceptor,
                                            std::shared_ptr<HttpEndpoint> endpoint);

}  // namespace quorvex::mcp
