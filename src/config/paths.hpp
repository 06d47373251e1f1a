#pragma once

#include <filesystem>
#include <optional>

#include "result.hpp"

namespace quorvex::config {

// The first of config_file_candidates() that exists as a file.
std::optional<std::filesystem::path> first_existing_candidate();

// Creates `dir` with every missing parent, each readable by the owner alone
// (what lies below holds bot tokens and the user's chats); an existing
// directory keeps its mode. Fails with the system's error.
Result<void> create_private_directories(const std::filesystem::path& dir);

}  // namespace quorvex::config
