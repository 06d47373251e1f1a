#pragma once
// The URLs around a hub: the hub URL itself, its status URL, and the agent query a
// bridge adds to it.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace quorvex::hub_link {

// A socket address in its printed form: 127.0.0.1:8787, or [::1]:9000.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// The MCP URL of a hub listening on `addr` (printed form, e.g. 127.0.0.1:8787): "http://ADDR/mcp".
std::string hub_url_at(std::string_view addr);
// "http://ADDR/mcp".
std::string hub_url(const boost::asio::ip::tcp::endpoint& endpoint);

// The hub URL with every trailing "/mcp" taken off, then "/health" appended; nothing
// else changes (a trailing "/mcp/" or a query stays).
std::string status_url(std::string_view hub_url);

// With an agent and no "agent=" anywhere in `url`: `url`, then '&' when it holds a '?'
// (else '?'), then "agent=" and the name exactly as typed. Otherwise `url` unchanged.
std::string with_agent_query(std::string url, const std::optional<std::string>& agent);

}  // namespace quorvex::hub_link
