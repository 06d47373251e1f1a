/*
 * Turns the loopback guard's verdict on a request's head into a 403 whose body is a JSON-RPC
 * error, with the message naming whether the Host or the Origin was foreign.
 */
#include "mcp/http_server/guards.hpp"

#include <boost/beast/http/status.hpp>

#include "http/loopback_guard.hpp"
#include "mcp/http_server/answers.hpp"
#include "mcp/rpc_error.hpp"

namespace quorvex::mcp {
namespace bhttp = boost::beast::http;

std::optional<http::Response> refuse_unless_local(const http::Request& head) {
    const auto foreign = http::foreign_field(head);
    if (!foreign) return std::nullopt;
    switch (*foreign) {
        case http::ForeignField::host:
            return refusal(head, bhttp::status::forbidden, SERVER_ERROR,
                           "Forbidden: requests addressed to this Host are not accepted");
        case http::ForeignField::origin:
            return refusal(head, bhttp::status::forbidden, SERVER_ERROR,
                           "Forbidden: requests from this Origin are not accepted");
    }
    // Reached only when foreign_field yields a value other than the two handled above; such a
    // request passes.
    return std::nullopt;
}

}  // namespace quorvex::mcp
