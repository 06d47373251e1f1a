#pragma once
// The loaded agent configuration: the agents and the hub's settings beside them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/agent_id.hpp"

namespace quorvex {

// One configured agent.
struct AgentConfig {
    AgentId name;
    std::string token;  // exactly as it came from its source
    std::optional<std::string> display_name;
    std::optional<std::string> model;
    std::optional<std::string> description;
};

struct Config {
    std::vector<AgentConfig> agents;  // file or numbering order
    std::optional<std::string> http_addr;
    std::optional<AgentId> primary;
    std::optional<std::uint64_t> idle_shutdown_secs;

    // The names in list order, joined by ", ".
    std::string agent_names() const;
    // The agent a request that names none goes to: the configured primary when it is one of
    // the agents (a primary naming none gives no fall-back), else the only agent, else none.
    std::optional<AgentId> primary_agent() const;
};

}  // namespace quorvex
