#pragma once
// One connection of the HTTP server: a coroutine that owns its stream, reads
// requests one after another within the time-outs and limits, hands each to
// the service and writes its answer.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/body_budget.hpp"
#include "http/idle_connections.hpp"
#include "http/server_options.hpp"
#include "http/service.hpp"

namespace quorvex::http {

// Serves requests on `socket` until the peer closes, a time-out or limit ends
// it, an answer does not keep it alive, or a write fails. Each head is first
// shown to the service's screen, then a share of `budget` is taken for the
// body that follows it; a request refused by either while its body is still to
// come is answered without that body being read, and the connection closes.
// While it waits between requests it is listed in `connections`, and closes
// when picked there. Never fails itself.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, Service service,
                                              ServerOptions options, std::shared_ptr<BodyBudget> budget,
                                              std::shared_ptr<IdleConnections> connections);

}  // namespace quorvex::http
