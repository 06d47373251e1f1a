#pragma once
// The plain answers of the Streamable HTTP endpoint and of the guards before it:
// an empty status, a JSON body, a JSON-RPC error as the body; and a header's value.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/status.hpp>

#include "http/message.hpp"
#include "mcp/json_rpc.hpp"

namespace quorvex::mcp {

// A header's value, when the request has it.
std::optional<std::string> header(const http::Request& request, std::string_view name);

// The status alone, with the request's HTTP version and keep-alive.
http::Response plain(const http::Request& request, boost::beast::http::status status);
// `body` as application/json.
http::Response json_answer(const http::Request& request, boost::beast::http::status status, const Json& body);
// A JSON-RPC error with a null id as the body.
http::Response refusal(const http::Request& request, boost::beast::http::status status, int code, std::string message);
// The 400 for an MCP-Protocol-Version this endpoint does not speak.
http::Response version_refusal(const http::Request& request, const std::string& version);

}  // namespace quorvex::mcp
