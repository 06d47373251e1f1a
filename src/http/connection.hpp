#pragma once
// One connection of the HTTP server: a coroutine that owns its stream, reads
// requests one after another within the time-outs and limits, hands each to
// the service and writes its answer.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/server_options.hpp"
#include "http/service.hpp"

namespace quorvex::http {

// Serves requests on `socket` until the peer closes, a time-out or limit ends
// it, an answer does not keep it alive, or a write fails. Never fails itself.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, Service service, ServerOptions options);

}  // namespace quorvex::http
