#include "autostart/hub_url.hpp"

#include <fmt/format.h>

#include "config/listen_addr.hpp"

namespace quorvex::autostart {

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

std::string hub_url(const boost::asio::ip::tcp::endpoint& endpoint) { return hub_url_at(endpoint_text(endpoint)); }

std::string status_url(std::string_view hub_url) {
    constexpr std::string_view MCP_SUFFIX = "/mcp";
    while (hub_url.ends_with(MCP_SUFFIX)) hub_url.remove_suffix(MCP_SUFFIX.size());
    return std::string(hub_url) + "/health";
}

std::string with_agent_query(std::string url, const std::optional<std::string>& agent) {
    // A plain substring test: a URL that names an agent (or any *agent= parameter) is left as the user wrote it.
    if (!agent || url.find("agent=") != std::string::npos) return url;
    const char separator = url.find('?') != std::string::npos ? '&' : '?';
    return fmt::format("{}{}agent={}", url, separator, *agent);
}

}  // namespace quorvex::autostart
