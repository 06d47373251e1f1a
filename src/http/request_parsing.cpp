/*
 * Maps Beast's read and parse errors onto the server's ReadEnd kinds. It also feeds buffered bytes
 * to a request parser. A call made before the head is complete stops at the head's end, so the
 * head can be screened before any body is taken.
 */
#include "http/request_parsing.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "text/unicode.hpp"

namespace quorvex::http {
namespace beast = boost::beast;
namespace bhttp = beast::http;

ReadEnd classify(const boost::system::error_code& ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::body_limit || ec == bhttp::error::buffer_overflow)
        return ReadEnd::too_large;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return ReadEnd::closed;
    // bad_method serves only to name Beast's HTTP error category; any other error of that category
    // means bytes that are not HTTP.
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return ReadEnd::malformed;
    return ReadEnd::closed;  // time-outs, resets, the peer gone
}

bool expects_continue(const Request& head) {
    const auto it = head.find(bhttp::field::expect);
    return it != head.end() && unicode::equal_ignoring_ascii_case(unicode::trim(it->value()), "100-continue");
}

Result<void, ReadEnd> parse_buffered(Parser& parser, beast::flat_buffer& buffer) {
    // Decided once on entry: a call made before the head is done stops right after the head, and a
    // call made after it may take body bytes.
    const bool head_only = !parser.is_header_done();
    while (buffer.size() > 0 && !parser.is_done() && !(head_only && parser.is_header_done())) {
        boost::system::error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == bhttp::error::need_more) break;
        if (ec) return classify(ec);
        // Without this, a put that consumes nothing and reports no error would loop forever.
        if (used == 0) break;
    }
    return Result<void, ReadEnd>{};
}

}  // namespace quorvex::http
