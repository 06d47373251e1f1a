#pragma once
// The loaded agent configuration and the operations that find and load it.
// Everything here is synchronous and reads the environment afresh on every call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/add_agent.hpp"
#include "config/agent_id.hpp"
#include "config/cli.hpp"
#include "error.hpp"
#include "result.hpp"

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

// Reads one TOML configuration file. Agent names are normalized; nothing else is checked.
Result<Config> read_config_file(const std::filesystem::path& path);

// The possible configuration directories, in order, without repeats.
std::vector<std::filesystem::path> config_dir_candidates();
// The first candidate that exists as a directory, else the first candidate; none without any.
std::optional<std::filesystem::path> config_dir();
// Every place a configuration file is looked for, in search order.
std::vector<std::filesystem::path> config_file_candidates();
// The configuration file in use, or none when the environment is the source or nothing was found.
std::optional<std::filesystem::path> resolve_config_path(const std::optional<std::filesystem::path>& explicit_path);
// One line naming the source load_config would use.
std::string describe_config_source(const std::optional<std::filesystem::path>& explicit_path);

// Loads the configuration from its one source and checks it as a whole.
Result<Config> load_config(const std::optional<std::filesystem::path>& explicit_path);
// The message for a configuration without any bot token.
Error no_tokens_error();

}  // namespace quorvex
