/*
 * Wraps one MCP endpoint as an HTTP service. The handler and the screen each capture the same
 * shared endpoint, so the endpoint lives as long as either function.
 */
#include "hub_front/endpoint_service.hpp"

#include <utility>

namespace quorvex::hub_front {

http::Service endpoint_service(std::shared_ptr<mcp::HttpEndpoint> endpoint) {
    return {[endpoint](http::Request request, std::shared_ptr<http::Hangup> hangup) {
                return endpoint->handle(std::move(request), std::move(hangup));
            },
            [endpoint](const http::Request& head) { return endpoint->screen(head); }};
}

}  // namespace quorvex::hub_front
