#pragma once
// What reading a request from a connection shares: the parser, how a read
// ended short, and feeding already buffered bytes to the parser.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "errors/result.hpp"
#include "http/message.hpp"

namespace quorvex::http {

using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// How reading a request ended short: the peer gone (or a time-out before
// there was anything to answer), a head or body over its limit, bytes that are
// no HTTP, a body slower than the minimum rate, a body past the budget.
enum class ReadEnd { closed, too_large, malformed, too_slow, over_budget };

// The end that a failed read or parse means.
ReadEnd classify(const boost::system::error_code& ec);

// The client asks for a go-ahead before it sends the body.
bool expects_continue(const Request& head);

// Feeds what is buffered to the parser: the head alone while it is not done
// (the parser is not eager then), the body after it. Most requests arrive
// whole in one read, and parsing them here spares the asynchronous reads, each
// of which completes by a hand-off through the runtime's queue.
Result<void, ReadEnd> parse_buffered(Parser& parser, boost::beast::flat_buffer& buffer);

}  // namespace quorvex::http
