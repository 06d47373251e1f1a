/*
 * Turns a listen address text into a TCP endpoint. The text is split into host and port, either as
 * a bracketed IPv6 form or at the last colon. The port is checked digit by digit, and the host
 * goes to Boost.Asio's literal v4 or v6 parser. Each helper reports failure as an empty optional,
 * and parse_listen_addr turns that into one error that shows the text through shown_value.
 */
#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "config/listen_addr.hpp"
#include "text/shown_value.hpp"

namespace quorvex {

namespace {

// Accepts only ASCII digits: a sign, blank or other character returns none.
std::optional<unsigned short> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Leading zeros are fine (00080 is port 80); only the value is bounded.
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // The bound is checked after every digit, so "65536" is refused at its last digit and the
        // running value never exceeds 65535*10+9. Port 0 passes.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

std::optional<boost::asio::ip::tcp::endpoint> parse_socket_addr(std::string_view text) {
    std::string_view host;
    std::string_view port;
    // Only a leading bracket selects IPv6, so "::1:80" takes the v4 branch and fails there.
    const bool v6 = !text.empty() && text.front() == '[';
    if (v6) {
        const auto close = text.find(']');
        // Requires "]:" right after the bracket; "[::1]" is refused here, and "[::1]:" leaves an
        // empty port that parse_port refuses.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number = parse_port(port);
    if (!number) return std::nullopt;
    boost::system::error_code ec;
    const std::string host_text(host);
    boost::asio::ip::address address;
    if (v6)
        address = boost::asio::ip::make_address_v6(host_text, ec);
    else
        address = boost::asio::ip::make_address_v4(host_text, ec);
    if (ec) return std::nullopt;
    return boost::asio::ip::tcp::endpoint{address, *number};
}

}  // namespace

Result<boost::asio::ip::tcp::endpoint> parse_listen_addr(std::string_view text) {
    if (auto addr = parse_socket_addr(text)) return *addr;
    return Error{"invalid socket address syntax"}.wrap(
        fmt::format("{} is not a valid listen address (host:port)", shown_value(text)));
}

}  // namespace quorvex
