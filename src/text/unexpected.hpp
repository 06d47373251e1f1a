#pragma once
// How the readers name what they found where they expected something else, as
// in "invalid type: string \"ten\", expected u32": one vocabulary for the Bot
// API record reader, the tool-argument reader and the configuration reader.

#include <string>
#include <string_view>

namespace quorvex::unexpected {

std::string boolean(bool value);                              // boolean `true`
std::string integer(std::string_view digits);                 // integer `-3`
std::string floating(std::string_view shown);                 // floating point `1.5`
std::string string(std::string_view value);                   // string "text", in the quoted form
inline constexpr std::string_view UNSHOWN_STRING = "string";  // where the text may be a secret
inline constexpr std::string_view NULL_VALUE = "null";
inline constexpr std::string_view SEQUENCE = "sequence";
inline constexpr std::string_view MAP = "map";

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);

}  // namespace quorvex::unexpected
