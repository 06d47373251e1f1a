#pragma once
// What the HTTP server serves: a screen that looks at a request's head alone,
// before its body is read, and may refuse it there; and a function from one
// whole request to its answer, a plain response or an event stream (see
// mcp/http_server/endpoint.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "mcp/http_server/endpoint.hpp"

namespace quorvex::http {

using Request = mcp::HttpRequest;
using Response = mcp::HttpResponse;
using Answer = mcp::HttpAnswer;

// Called with a request whose head has been read and whose body has not: the
// refusal, or none when the request is taken and its body is to be read.
using Screen = std::function<std::optional<Response>(const Request& head)>;

// Raised by the connection when the client that sent the request has gone.
using Hangup = mcp::Hangup;

struct Service {
    // Answers a whole request; it refuses by itself whatever its screen refuses.
    // Once the hang-up is raised, what the request started is to be cancelled.
    std::function<boost::asio::awaitable<Answer>(Request, std::shared_ptr<Hangup>)> handle;
    // None: every head is taken.
    Screen screen = {};
};

// One MCP endpoint as a service.
inline Service endpoint_service(std::shared_ptr<mcp::HttpEndpoint> endpoint) {
    return {[endpoint](Request request, std::shared_ptr<Hangup> hangup) {
                return endpoint->handle(std::move(request), std::move(hangup));
            },
            [endpoint](const Request& head) { return endpoint->screen(head); }};
}

}  // namespace quorvex::http
