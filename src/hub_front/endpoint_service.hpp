#pragma once
// One MCP endpoint as a service of the HTTP server, for a route or a prefix
// of the router to serve: its screen for heads, its handler for whole requests.

#include <memory>

#include "http/service.hpp"
#include "mcp/http_server/endpoint.hpp"

namespace quorvex::hub_front {

http::Service endpoint_service(std::shared_ptr<mcp::HttpEndpoint> endpoint);

}  // namespace quorvex::hub_front
