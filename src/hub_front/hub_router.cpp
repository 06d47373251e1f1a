#include "hub_front/hub_router.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http/verb.hpp>
#include <fmt/format.h>

#include "hub_front/endpoint_service.hpp"
#include "hub_front/handlers.hpp"
#include "hub_link/protocol.hpp"
#include "mcp/http_server/guards.hpp"
#include "server/tool_server.hpp"

namespace quorvex::hub_front {
namespace bhttp = boost::beast::http;

mcp::HandlerFactory agent_service_factory(std::shared_ptr<telegram::AgentSession> agent) {
    return [agent = std::move(agent)]() -> Result<std::shared_ptr<mcp::ToolHandler>> {
        return std::shared_ptr<mcp::ToolHandler>(server::ToolServer::create(agent, nullptr));
    };
}

namespace {

// The target a request below the routing endpoint is served with: one whose
// path names an agent ("/mcp/<name>", or a path below it) gets that name as
// the first `agent` of its query, which is the one the tool server reads, so
// that it is served as that agent when one of that name is registered by the
// time of each call, else with the tool server's unknown-agent error; never as
// the primary agent or as one the query names. The name is taken as sent; an
// '&' in it is written %26, so that no part of it is read as another field
// (no agent's name holds one). "/mcp" and "/mcp/" name no agent.
std::string target_naming_agent(std::string_view target) {
    const auto mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    if (!path.starts_with(hub_link::MCP_PATH) || path.size() <= hub_link::MCP_PATH.size() + 1)
        return std::string{target};
    const std::string_view below = path.substr(hub_link::MCP_PATH.size() + 1);
    const std::string_view name = below.substr(0, below.find('/'));
    if (name.empty()) return std::string{target};
    std::string named = fmt::format("{}?{}=", path, hub_link::AGENT_FIELD);
    for (const char c : name) {
        if (c == '&')
            named += "%26";
        else
            named += c;
    }
    if (mark != std::string_view::npos) named += fmt::format("&{}", target.substr(mark + 1));
    return named;
}

// The routing endpoint as a service, each request served as its path names.
http::Service routing_service(std::shared_ptr<mcp::HttpEndpoint> endpoint) {
    http::Service service = endpoint_service(std::move(endpoint));
    service.handle = [handle = std::move(service.handle)](http::Request request, std::shared_ptr<http::Hangup> hangup) {
        request.target(target_naming_agent(request.target()));
        return handle(std::move(request), std::move(hangup));
    };
    return service;
}

// The client routes' one parameter: the bridge's id.
constexpr std::string_view CLIENT_ID = "{id}";

}  // namespace

mcp::HandlerFactory routed_service_factory(std::shared_ptr<Registry> registry) {
    return [registry = std::move(registry)]() -> Result<std::shared_ptr<mcp::ToolHandler>> {
        return std::shared_ptr<mcp::ToolHandler>(server::ToolServer::create(nullptr, registry));
    };
}

std::shared_ptr<const http::Router> hub_router(boost::asio::any_io_executor executor,
                                               std::shared_ptr<Registry> registry, std::shared_ptr<FrontState> front,
                                               mcp::HttpEndpointOptions endpoint_options) {
    auto router = std::make_shared<http::Router>();
    for (const auto& agent : registry->agents()) {
        const std::string prefix = fmt::format("{}/{}", hub_link::MCP_PATH, agent->name().str());
        router->nest(prefix, endpoint_service(
                                 mcp::HttpEndpoint::create(executor, agent_service_factory(agent), endpoint_options)));
    }
    router->route(std::string{hub_link::HEALTH_PATH}, {bhttp::verb::get, bhttp::verb::head},
                  health_handler(registry, front));
    // A web page can send these without a preflight, or through DNS rebinding: only
    // this machine's own addresses, as for the MCP endpoints. /health stays open.
    router->route(hub_link::heartbeat_path(CLIENT_ID), {bhttp::verb::post}, heartbeat_handler(front),
                  mcp::refuse_unless_local);
    router->route(hub_link::client_path(CLIENT_ID), {bhttp::verb::delete_}, disconnect_handler(std::move(front)),
                  mcp::refuse_unless_local);
    router->nest(std::string{hub_link::MCP_PATH},
                 routing_service(
                     mcp::HttpEndpoint::create(executor, routed_service_factory(registry), endpoint_options)));
    return router;
}

}  // namespace quorvex::hub_front
