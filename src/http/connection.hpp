#pragma once
// One connection of the HTTP server: a coroutine that owns its stream, reads
// requests one after another within the time-outs and limits, hands each to
// the service and writes its answer.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/server_options.hpp"
#include "http/service.hpp"

namespace quorvex::http {

// Serves requests on `stream` until the peer closes, a time-out or limit ends
// it, an answer does not keep it alive, or a write fails. Never fails itself.
boost::asio::awaitable<void> serve_connection(boost::beast::tcp_stream stream, Service service, ServerOptions options);

}  // namespace quorvex::http
