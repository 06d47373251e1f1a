#pragma once
// The target of every log event: the module path the event comes from.
// Filters name these (`quorvex::telegram=debug`), so they are spelled here once.

#include <string_view>

namespace quorvex::log_targets {

inline constexpr std::string_view MAIN = "quorvex";
inline constexpr std::string_view CONFIG = "quorvex::config";
inline constexpr std::string_view REGISTRY = "quorvex::registry";
inline constexpr std::string_view HTTP = "quorvex::http";
inline constexpr std::string_view MCP = "quorvex::mcp";
inline constexpr std::string_view AUTOSTART = "quorvex::autostart";
inline constexpr std::string_view TELEGRAM_API = "quorvex::telegram::api";
inline constexpr std::string_view TELEGRAM_SESSION = "quorvex::telegram::session";
inline constexpr std::string_view TELEGRAM_HUB = "quorvex::telegram::hub";

}  // namespace quorvex::log_targets
