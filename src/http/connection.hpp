#pragma once
// One connection of the HTTP server: a coroutine that owns its stream, reads
// requests one after another within the time-outs and limits, hands each to
// the service and writes its answer.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/byte_budget.hpp"
#include "http/idle_connections.hpp"
#include "http/server_options.hpp"
#include "http/service.hpp"

namespace quorvex::http {

// The bytes all of one server's connections hold at once.
struct Budgets {
    explicit Budgets(const ServerOptions& options) : bodies(options.body_budget), answers(options.answer_budget) {}
    ByteBudget bodies;   // of request bodies, as they arrive
    ByteBudget answers;  // of answers, until they are written
};

// Serves requests on `socket` until the peer closes, a time-out or limit ends
// it, an answer does not keep it alive, or a write fails. Each head is first
// shown to the service's screen, then a share of the bodies' budget is taken
// for the body that follows it; a request refused by either while its body is
// still to come is answered without that body being read, and the connection
// closes. A request with a body is refused with 503 while the answers' budget
// is spent; every answer holds a share of it until it has been written.
// While it waits between requests it is listed in `connections`, and closes
// when picked there. Never fails itself.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, Service service,
                                              ServerOptions options, std::shared_ptr<Budgets> budgets,
                                              std::shared_ptr<IdleConnections> connections);

}  // namespace quorvex::http
