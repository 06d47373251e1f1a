/*
 * Queries over a loaded Config: its agent names joined for messages, and the agent for requests
 * that name none.
 */
#include "config/config.hpp"

namespace quorvex {

std::string Config::agent_names() const {
    std::string out;
    for (const auto& agent : agents) {
        if (!out.empty()) out += ", ";
        out += agent.name.str();
    }
    return out;
}

std::optional<AgentId> Config::primary_agent() const {
    if (primary) {
        for (const AgentConfig& agent : agents)
            if (agent.name == *primary) return agent.name;
        return std::nullopt;
    }
    if (agents.size() == 1) return agents.front().name;
    return std::nullopt;
}

}  // namespace quorvex
