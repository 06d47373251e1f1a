#pragma once
// Add-agent mode: one more agent in the configuration file.

#include <filesystem>
#include <optional>

#include "config/cli.hpp"
#include "errors/result.hpp"

namespace quorvex {

// Appends the agent and prints the confirmation on standard output.
Result<void> run_add_agent(const std::optional<std::filesystem::path>& config, const RunMode::AddAgent& mode);

}  // namespace quorvex
