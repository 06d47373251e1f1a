#pragma once
// Environment variables, read afresh on every call.

#include <optional>
#include <string>

namespace quorvex::config::env {

// The variable exists, whatever its value.
bool present(const std::string& name);

// The value when the variable exists and holds valid UTF-8 (an empty value counts).
std::optional<std::string> get(const std::string& name);

}  // namespace quorvex::config::env
