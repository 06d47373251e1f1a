#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvex::config {

// The configuration file's name inside a configuration directory.
inline constexpr std::string_view CONFIG_FILE_NAME = "agents.toml";

// Where a configuration file goes when none exists yet: in config_dir(), else here.
std::filesystem::path default_config_file();

// The first of config_file_candidates() that exists as a file.
std::optional<std::filesystem::path> first_existing_candidate();

}  // namespace quorvex::config
