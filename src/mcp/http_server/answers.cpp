#include "mcp/http_server/answers.hpp"

#include <utility>

#include <boost/beast/http/field.hpp>
#include <fmt/format.h>

#include "mcp/rpc_error.hpp"

namespace quorvex::mcp {
namespace http = boost::beast::http;

std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
    const auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string{it->value()};
}

HttpResponse plain(const HttpRequest& request, http::status status) {
    HttpResponse response{status, request.version()};
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

HttpResponse json_answer(const HttpRequest& request, http::status status, const Json& body) {
    HttpResponse response{status, request.version()};
    response.keep_alive(request.keep_alive());
    response.set(http::field::content_type, "application/json");
    response.body() = dump(body);
    response.prepare_payload();
    return response;
}

HttpResponse refusal(const HttpRequest& request, http::status status, int code, std::string message) {
    return json_answer(request, status, error_response(nullptr, RpcError{code, std::move(message)}));
}

HttpResponse version_refusal(const HttpRequest& request, const std::string& version) {
    return refusal(request, http::status::bad_request, SERVER_ERROR,
                   fmt::format("Bad Request: Unsupported protocol version {}", version));
}

}  // namespace quorvex::mcp
