#pragma once
// Environment variables, read afresh on every call.

#include <chrono>
#include <optional>
#include <string>

namespace quorvex::config::env {

// The variable exists, whatever its value.
bool present(const std::string& name);

// The value when the variable exists and holds valid UTF-8 (an empty value counts).
std::optional<std::string> get(const std::string& name);

// A wait of the built program as a test shortens it through variable `name`: its whole
// milliseconds when they are more than 0 and at most `longest`; none otherwise.
std::optional<std::chrono::milliseconds> shortened_wait(const std::string& name, std::chrono::milliseconds longest);

}  // namespace quorvex::config::env
