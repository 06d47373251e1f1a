#pragma once
// The bridge's hub URL with the agent in its query.

#include <optional>
#include <string>

namespace quorvex {

// With an agent and no "agent=" anywhere in `url`, appends "agent=<name>" as
// typed (after '&' when the URL has a '?', else after '?'); otherwise `url` unchanged.
std::string with_agent_query(std::string url, const std::optional<std::string>& agent);

}  // namespace quorvex
