#pragma once
// Appends one [[agents]] entry to the configuration file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace quorvex {

// Returns the path of the file written, exactly as chosen (not made absolute).
Result<std::filesystem::path> add_agent(const std::optional<std::filesystem::path>& config_path, std::string_view name,
                                        std::string_view token, const std::optional<std::string>& model,
                                        const std::optional<std::string>& description);

}  // namespace quorvex
