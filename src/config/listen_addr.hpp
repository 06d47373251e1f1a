#pragma once
// The hub's listen address as the configuration and the command line give it.

#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "result.hpp"

namespace quorvex {

// A literal IPv4 address and port, or a bracketed IPv6 address and port. No name lookup.
Result<boost::asio::ip::tcp::endpoint> parse_listen_addr(std::string_view text);

// The MCP URL of a hub listening on `addr` (printed form, e.g. 127.0.0.1:8787): "http://ADDR/mcp".
std::string hub_url_at(std::string_view addr);

}  // namespace quorvex
