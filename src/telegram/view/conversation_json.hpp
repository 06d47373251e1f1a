#pragma once
// The agent profiles as a compact JSON array (list_agents, and the
// conversation's "agents"). Conversation::serialize is declared with Conversation.

#include <string>
#include <vector>

#include "telegram/hub/records.hpp"

namespace quorvex::telegram {

std::string agent_profiles_json(const std::vector<AgentProfile>& profiles);

}  // namespace quorvex::telegram
