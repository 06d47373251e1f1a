#pragma once
// The target of every log event: the module path the event comes from.
// Filters name these (`quorvex::telegram=debug`), so they are spelled here once.

#include <string_view>

namespace quorvex::log_targets {

inline constexpr std::string_view main = "quorvex";
inline constexpr std::string_view config = "quorvex::config";
inline constexpr std::string_view registry = "quorvex::registry";
inline constexpr std::string_view http = "quorvex::http";
inline constexpr std::string_view mcp = "quorvex::mcp";
inline constexpr std::string_view autostart = "quorvex::autostart";
inline constexpr std::string_view telegram_api = "quorvex::telegram::api";
inline constexpr std::string_view telegram_session = "quorvex::telegram::session";
inline constexpr std::string_view telegram_hub = "quorvex::telegram::hub";

}  // namespace quorvex::log_targets
