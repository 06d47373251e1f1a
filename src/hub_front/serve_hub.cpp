/*
 * Starts the hub's HTTP front on an already bound listener. It reads the bound address, logs the
 * hub URL and one line per registered agent, and warns when the address is not loopback. Then it
 * builds the router on the coroutine's own executor and hands it to the generic HTTP server, which
 * runs until serving fails. Address and serving failures come back as wrapped errors, not
 * exceptions.
 */
#include "hub_front/serve_hub.hpp"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include "http/accept_loop.hpp"
#include "hub_front/hub_router.hpp"
#include "hub_link/hub_url.hpp"
#include "hub_link/protocol.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "text/system_text.hpp"

namespace quorvex::hub_front {
namespace asio = boost::asio;
using asio::ip::tcp;

bool is_loopback_address(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().is_loopback();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
}

void warn_unless_loopback(const tcp::endpoint& bound) {
    if (is_loopback_address(bound.address())) return;
    log::warn(log_targets::HTTP,
              fmt::format("listening on {} — not a loopback address: the hub has no login, so anyone who "
                          "can reach this address can act as every agent",
                          fmt::streamed(bound)));
}

asio::awaitable<Result<void>> serve_hub(tcp::acceptor listener, std::shared_ptr<Registry> registry,
                                        std::shared_ptr<FrontState> front, HubServerOptions options) {
    boost::system::error_code ec;
    // The error_code overload turns a failure into a Result instead of an exception.
    const tcp::endpoint local = listener.local_endpoint(ec);
    if (ec) co_return os_error(ec.value()).wrap("reading the listener's address");
    const std::string url = hub_link::hub_url_at(fmt::format("{}", fmt::streamed(local)));
    log::info(log_targets::HTTP,
              fmt::format("MCP hub listening on {} — agents: [{}]", url, fmt::join(registry->names(), ", ")));
    // Each agent gets two lines' worth of addresses: its own path, and the routing endpoint with
    // the agent field in the query.
    for (const auto& name : registry->names())
        log::info(log_targets::HTTP, fmt::format("  {0}/{1}   (or {0}?{2}={1})", url, name, hub_link::AGENT_FIELD));
    warn_unless_loopback(local);

    // Every MCP endpoint the router creates runs on this same executor.
    const auto executor = co_await asio::this_coro::executor;
    const auto router = hub_router(executor, registry, std::move(front), options.endpoint);
    auto served = co_await http::serve(std::move(listener), http::router_service(router), options.server);
    // Only a failed serve reaches here with an error; the error is wrapped so the log says which
    // step failed.
    if (!served) co_return std::move(served).error().wrap("serving MCP over HTTP");
    co_return Result<void>{};
}

}  // namespace quorvex::hub_front
