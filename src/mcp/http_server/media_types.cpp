/*
 * Reads the Accept and Content-Type heads. media_type drops any parameters and lower-cases what
 * remains, and accepted walks the comma-separated Accept ranges to decide whether a JSON answer,
 * an event stream, or both may be sent.
 */
#include "mcp/http_server/media_types.hpp"

#include <boost/beast/http/field.hpp>

#include "text/unicode.hpp"

namespace quorvex::mcp {
namespace bhttp = boost::beast::http;

std::string media_type(std::string_view value) {
    return unicode::ascii_lowercase(unicode::trim(value.substr(0, value.find(';'))));
}

Accepts accepted(const http::Request& request) {
    const auto it = request.find(bhttp::field::accept);
    if (it == request.end()) return {true, true};  // no Accept admits everything
    Accepts result;
    std::string_view rest = it->value();
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view range = rest.substr(0, comma);
        // The last range has no comma after it, so rest empties here and the loop ends.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const std::string type = media_type(range);
        // A quality of zero refuses the type.
        bool refused = false;
        for (auto params = range.find(';'); params != std::string_view::npos;) {
            const auto next = range.find(';', params + 1);
            const std::string param =
                unicode::ascii_lowercase(unicode::trim(range.substr(params + 1, next - params - 1)));
            // A q value made only of zeros and dots, such as q=0 or q=0.000, drops the range;
            // q=0.5 keeps it, since 5 is outside that set.
            if (param.starts_with("q=") && param.find_first_not_of("0.", 2) == std::string::npos) refused = true;
            params = next;
        }
        if (refused) continue;
        if (type == "*/*")
            result = {true, true};
        else if (type == "application/*" || type == "application/json")
            result.json = true;
        else if (type == "text/*" || type == "text/event-stream")
            result.event_stream = true;
    }
    return result;
}

}  // namespace quorvex::mcp
