#pragma once
// Loading the configuration from its one source: the file in use or the environment.
// Synchronous; reads the environment afresh on every call.

#include <filesystem>
#include <optional>

#include "config/config.hpp"
#include "errors/error.hpp"
#include "errors/result.hpp"

namespace quorvex {

// Loads the configuration from its one source and checks it as a whole.
Result<Config> load_config(const std::optional<std::filesystem::path>& explicit_path);
// The message for a configuration without any bot token.
Error no_tokens_error();

}  // namespace quorvex
