#pragma once
// What the HTTP server serves: a function from one parsed request to its
// answer, a plain response or an event stream (see mcp/http_server_transport.hpp).

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "mcp/http_server_transport.hpp"

namespace quorvex::http {

using Request = mcp::HttpRequest;
using Response = mcp::HttpResponse;
using Answer = mcp::HttpAnswer;

using Service = std::function<boost::asio::awaitable<Answer>(Request)>;

// One MCP endpoint as a service.
inline Service endpoint_service(std::shared_ptr<mcp::HttpEndpoint> endpoint) {
    return [endpoint = std::move(endpoint)](Request request) { return endpoint->handle(std::move(request)); };
}

}  // namespace quorvex::http
