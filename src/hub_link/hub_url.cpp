/*
 * Builds the hub's addresses from a socket endpoint or its printed form, using the route paths in
 * protocol.hpp: the MCP URL, the status URL taken from a hub URL, and a hub URL that carries the
 * agent query.
 */
#include "hub_link/hub_url.hpp"

#include <fmt/format.h>

#include "hub_link/protocol.hpp"

namespace quorvex::hub_link {

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    // IPv6 addresses contain colons themselves, so the brackets keep the port's colon separate.
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

std::string hub_url_at(std::string_view addr) { return fmt::format("http://{}{}", addr, MCP_PATH); }

std::string hub_url(const boost::asio::ip::tcp::endpoint& endpoint) { return hub_url_at(endpoint_text(endpoint)); }

std::string status_url(std::string_view hub_url) {
    while (hub_url.ends_with(MCP_PATH)) hub_url.remove_suffix(MCP_PATH.size());
    return fmt::format("{}{}", hub_url, HEALTH_PATH);
}

std::string with_agent_query(std::string url, const std::optional<std::string>& agent) {
    const std::string field = fmt::format("{}=", AGENT_FIELD);
    // A plain substring test: a URL that names an agent (or any *agent= parameter) is left as the user wrote it.
    if (!agent || url.find(field) != std::string::npos) return url;
    const char separator = url.find('?') != std::string::npos ? '&' : '?';
    return fmt::format("{}{}{}{}", url, separator, field, *agent);
}

}  // namespace quorvex::hub_link
