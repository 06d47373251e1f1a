#pragma once
// Where the configuration directory and the configuration file are looked for.
// Each call reads the environment afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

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

}  // namespace quorvex

namespace quorvex::config {

// The configuration file's name inside a configuration directory.
inline constexpr std::string_view CONFIG_FILE_NAME = "agents.toml";

// Where a configuration file goes when none exists yet: in config_dir(), else here.
std::filesystem::path default_config_file();

// The first of config_file_candidates() that exists as a file.
std::optional<std::filesystem::path> first_existing_candidate();

}  // namespace quorvex::config
