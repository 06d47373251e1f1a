#pragma once

#include <filesystem>
#include <optional>

namespace quorvex::config {

// The first of config_file_candidates() that exists as a file.
std::optional<std::filesystem::path> first_existing_candidate();

}  // namespace quorvex::config
