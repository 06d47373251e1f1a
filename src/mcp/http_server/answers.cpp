/*
 * Builds the endpoint's stock replies. Each one copies the request's HTTP version and keep-alive
 * and sets the body, if any, before prepare_payload. refusal places a JSON-RPC error with a null
 * id in a json_answer body. version_refusal is a 400 refusal whose message names the rejected
 * version.
 */
#include "mcp/http_server/answers.hpp"

#include <utility>

#include <boost/beast/http/field.hpp>
#include <fmt/format.h>

#include "mcp/rpc_error.hpp"

namespace quorvex::mcp {
namespace bhttp = boost::beast::http;

std::optional<std::string> header(const http::Request& request, std::string_view name) {
    const auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string{it->value()};
}

http::Response plain(const http::Request& request, bhttp::status status) {
    http::Response response{status, request.version()};
    response.keep_alive(request.keep_alive());
    // prepare_payload sets the length from the empty body, so a kept-alive connection knows where
    // this response ends.
    response.prepare_payload();
    return response;
}

http::Response json_answer(const http::Request& request, bhttp::status status, const Json& body) {
    http::Response response{status, request.version()};
    response.keep_alive(request.keep_alive());
    response.set(bhttp::field::content_type, "application/json");
    response.body() = dump(body);
    response.prepare_payload();
    return response;
}

http::Response refusal(const http::Request& request, bhttp::status status, int code, std::string message) {
    return json_answer(request, status, error_response(nullptr, RpcError{code, std::move(message)}));
}

http::Response version_refusal(const http::Request& request, const std::string& version) {
    return refusal(request, bhttp::status::bad_request, SERVER_ERROR,
                   fmt::format("Bad Request: Unsupported protocol version {}", version));
}

}  // namespace quorvex::mcp
