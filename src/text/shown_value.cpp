#include "text/shown_value.hpp"

#include "text/quote.hpp"
#include "text/unicode.hpp"

namespace quorvex {

namespace {

// Enough to recognise what was pasted, too little to be of use: a token's bot id alone is longer.
constexpr std::size_t MASKED_CHARACTERS = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_token_character(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// A part of an address has at most four digits (an IPv4 number three, an IPv6 group four);
// a bot id has more.
constexpr std::size_t ADDRESS_PART_DIGITS = 4;

// Whether the digits at [start, end) are part of an address rather than a token (1.2.3.4:80,
// [2001:db8::1]:80, ::1:80): only a few digits, after '.', '[' or ':'. Longer runs are a bot id
// wherever they stand, so "name:123456:AA..." and "name.123456:AA..." are tokens.
bool in_address(std::string_view text, std::size_t start, std::size_t end) {
    if (start == 0 || end - start > ADDRESS_PART_DIGITS) return false;
    const char before = text[start - 1];
    return before == '.' || before == '[' || before == ':';
}

}  // namespace

bool has_token_shape(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        if (!is_digit(text[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (!in_address(text, start, end) && end + 1 < text.size() && text[end] == ':' &&
            is_token_character(text[end + 1]))
            return true;
        start = end;
    }
    return false;
}

std::string masked(std::string_view text) {
    const std::size_t bytes = unicode::prefix_bytes(text, MASKED_CHARACTERS);
    std::string out(text.substr(0, bytes));
    if (bytes < text.size()) out += "...";
    return out;
}

std::string without_token(std::string_view text) { return has_token_shape(text) ? masked(text) : std::string(text); }

std::string shown_value(std::string_view text) { return quorvex::quoted(without_token(text)); }

}  // namespace quorvex
