#pragma once
// Serving the hub's HTTP front on a bound listener.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "errors/result.hpp"
#include "http/server_options.hpp"
#include "hub_front/front_state.hpp"
#include "mcp/http_server/endpoint.hpp"
#include "registry/registry.hpp"

namespace quorvex::hub_front {

struct HubServerOptions {
    http::ServerOptions server;         // time-outs and limits of each connection
    mcp::HttpEndpointOptions endpoint;  // session settings of every MCP endpoint
};

// Loopback: 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool is_loopback_address(const boost::asio::ip::address& address);
// Logs a warning when `bound` is reachable from other machines: the hub has no login.
void warn_unless_loopback(const boost::asio::ip::tcp::endpoint& bound);

// Logs the listening lines and serves the router on the bound listener until serving fails.
boost::asio::awaitable<Result<void>> serve_hub(boost::asio::ip::tcp::acceptor listener,
                                               std::shared_ptr<Registry> registry, std::shared_ptr<FrontState> front,
                                               HubServerOptions options = {});

}  // namespace quorvex::hub_front
