#pragma once
// The agent a bridge is started for (--agent), checked against the configuration
// before anything else is done for it.

#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "errors/result.hpp"

namespace quorvex {

// The name as typed, fully Unicode lower-cased and not trimmed, must be a configured
// agent's printed name; `config_path` is the --config path, for the message.
Result<void> check_agent_name(const Config& config, const std::string& agent,
                              const std::optional<std::filesystem::path>& config_path);

}  // namespace quorvex
