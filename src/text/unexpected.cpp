/*
 * Builds the phrases that name what a reader found. Only string passes its argument through
 * quoted; integer and floating insert their text unchanged between backticks.
 */
#include "text/unexpected.hpp"

#include <fmt/format.h>

#include "text/quote.hpp"

namespace quorvex::unexpected {

std::string boolean(bool value) { return fmt::format("boolean `{}`", value); }

std::string integer(std::string_view digits) { return fmt::format("integer `{}`", digits); }

std::string floating(std::string_view shown) { return fmt::format("floating point `{}`", shown); }

// The quoted form escapes quotes and control characters in the found text, as in string "ten".
std::string string(std::string_view value) { return "string " + quorvex::quoted(value); }

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

}  // namespace quorvex::unexpected
