#pragma once
// The HTTP request and response as the Streamable HTTP endpoint takes and gives them,
// and as the HTTP server reads and writes them.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quorvex::mcp {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

}  // namespace quorvex::mcp
