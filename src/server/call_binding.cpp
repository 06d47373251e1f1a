/*
 * Scans a URL query string, one '&'-separated piece at a time, for the agent name.
 */
#include "server/call_binding.hpp"

namespace quorvex::server {

std::optional<std::string> agent_from_query(std::string_view query) {
    std::size_t start = 0;
    while (true) {
        const auto end = query.find('&', start);
        const auto piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto equals = piece.find('=');
        // A piece "agent=" with nothing after it is passed over, so "agent=&agent=x" yields "x". A
        // piece with no '=' never matches.
        if (equals != std::string_view::npos && piece.substr(0, equals) == "agent" && equals + 1 < piece.size())
            return std::string(piece.substr(equals + 1));
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

}  // namespace quorvex::server
