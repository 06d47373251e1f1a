#include "hub_front/hub_router.hpp"

#include <string>
#include <utility>

#include <boost/beast/http/verb.hpp>
#include <fmt/format.h>

#include "hub_front/handlers.hpp"
#include "mcp/http_guards.hpp"
#include "server/tool_server.hpp"

namespace quorvex::hub_front {
namespace bhttp = boost::beast::http;

mcp::HandlerFactory agent_service_factory(std::shared_ptr<telegram::AgentSession> agent) {
    return [agent = std::move(agent)]() -> Result<std::shared_ptr<mcp::ToolHandler>> {
        return std::shared_ptr<mcp::ToolHandler>(server::ToolServer::create(agent, nullptr));
    };
}

mcp::HandlerFactory routed_service_factory(std::shared_ptr<Registry> registry) {
    return [registry = std::move(registry)]() -> Result<std::shared_ptr<mcp::ToolHandler>> {
        return std::shared_ptr<mcp::ToolHandler>(server::ToolServer::create(nullptr, registry));
    };
}

std::shared_ptr<const http::Router> hub_router(boost::asio::any_io_executor executor,
                                               std::shared_ptr<Registry> registry, std::shared_ptr<telegram::Hub> hub,
                                               mcp::HttpEndpointOptions endpoint_options) {
    auto router = std::make_shared<http::Router>();
    for (const auto& agent : registry->agents()) {
        const std::string prefix = fmt::format("/mcp/{}", agent->name().str());
        router->nest(prefix, http::endpoint_service(
                                 mcp::HttpEndpoint::create(executor, agent_service_factory(agent), endpoint_options)));
    }
    router->route("/health", {bhttp::verb::get, bhttp::verb::head}, health_handler(registry, hub));
    // A web page can send these without a preflight, or through DNS rebinding: only
    // this machine's own addresses, as for the MCP endpoints. /health stays open.
    router->route("/clients/{id}/heartbeat", {bhttp::verb::post}, heartbeat_handler(hub), mcp::refuse_unless_local);
    router->route("/clients/{id}", {bhttp::verb::delete_}, disconnect_handler(hub), mcp::refuse_unless_local);
    router->nest("/mcp", http::endpoint_service(
                             mcp::HttpEndpoint::create(executor, routed_service_factory(registry), endpoint_options)));
    return router;
}

}  // namespace quorvex::hub_front
