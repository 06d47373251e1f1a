#pragma once
// What the HTTP server serves: a screen that looks at a request's head alone,
// before its body is read, and may refuse it there; and a function from one
// whole request to its answer, a plain response or an event stream (see
// mcp/http_server_transport.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "mcp/http_server_transport.hpp"

namespace quorvex::http {

using Request = mcp::HttpRequest;
using Response = mcp::HttpResponse;
using Answer = mcp::HttpAnswer;

// Called with a request whose head has been read and whose body has not: the
// refusal, or none when the request is taken and its body is to be read.
using Screen = std::function<std::optional<Response>(const Request& head)>;

struct Service {
    // Answers a whole request; it refuses by itself whatever its screen refuses.
    std::function<boost::asio::awaitable<Answer>(Request)> handle;
    // None: every head is taken.
    Screen screen = {};
};

// One MCP endpoint as a service.
inline Service endpoint_service(std::shared_ptr<mcp::HttpEndpoint> endpoint) {
    return {[endpoint](Request request) { return endpoint->handle(std::move(request)); },
            [endpoint](const Request& head) { return endpoint->screen(head); }};
}

}  // namespace quorvex::http
