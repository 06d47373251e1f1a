#pragma once
// The hub's listen address as the configuration and the command line give it.

#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "errors/result.hpp"

namespace quorvex {

// A literal IPv4 address and port, or a bracketed IPv6 address and port. No name lookup.
Result<boost::asio::ip::tcp::endpoint> parse_listen_addr(std::string_view text);

}  // namespace quorvex
