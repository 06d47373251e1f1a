#pragma once
// The request the HTTP server reads and the plain response it writes, each
// whole, its body a string.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quorvex::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

}  // namespace quorvex::http
