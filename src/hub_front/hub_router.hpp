#pragma once
// The hub's router: an MCP endpoint per agent registered when it is built, at
// /mcp/<name>; /health; /clients/{id}/heartbeat; /clients/{id}; and the routing
// MCP endpoint at /mcp. That one serves /mcp and /mcp/ as the request's `agent`
// query value says, else as the primary agent, and every other path below /mcp
// (an agent added later, a misspelt name) as the agent the path names, with the
// unknown-agent error while none of that name is registered. Each endpoint
// keeps its own sessions.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "http/router.hpp"
#include "hub_front/front_state.hpp"
#include "mcp/http_server/endpoint.hpp"
#include "mcp/tool_handler.hpp"
#include "registry/registry.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::hub_front {

// Each new session of an agent's endpoint is served as that agent.
mcp::HandlerFactory agent_service_factory(std::shared_ptr<telegram::AgentSession> agent);
// Each new session of the routing endpoint picks its agent per request through the registry.
mcp::HandlerFactory routed_service_factory(std::shared_ptr<Registry> registry);

// Reads the registry's agents once; never fails.
std::shared_ptr<const http::Router> hub_router(boost::asio::any_io_executor executor,
                                               std::shared_ptr<Registry> registry, std::shared_ptr<FrontState> front,
                                               mcp::HttpEndpointOptions endpoint_options = {});

}  // namespace quorvex::hub_front
