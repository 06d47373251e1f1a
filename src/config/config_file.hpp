#pragma once
// Reading the TOML configuration file into a Config.

#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "errors/result.hpp"
#include "platform/files.hpp"

namespace quorvex {

// Reads one TOML configuration file. Agent names are normalized; nothing else is checked.
Result<Config> read_config_file(const std::filesystem::path& path);

}  // namespace quorvex

namespace quorvex::config {

// The file's whole text; fails with "reading config file {}" over the system's error,
// the invalid-UTF-8 text, or why the file is not read at all (not a regular file, too large).
Result<std::string> read_config_text(const std::filesystem::path& path);
// The same for the file at `path` already open as `file`.
Result<std::string> read_config_text(const platform::FileHandle& file, const std::filesystem::path& path);

// The rules of read_config_file applied to text already read from `path`.
Result<Config> parse_config_text(std::string_view text, const std::filesystem::path& path);

}  // namespace quorvex::config
