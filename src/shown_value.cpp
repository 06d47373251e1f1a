#include "shown_value.hpp"

#include "quote.hpp"
#include "unicode.hpp"

namespace quorvex {

namespace {

// Enough to recognise what was pasted, too little to be of use: a token's bot id alone is longer.
constexpr std::size_t masked_characters = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_token_character(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Whether `at` lies inside brackets still open there, as an IPv6 address's groups do.
bool in_brackets(std::string_view text, std::size_t at) {
    const std::size_t open = text.rfind('[', at);
    if (open == std::string_view::npos) return false;
    const std::size_t close = text.rfind(']', at);
    return close == std::string_view::npos || close < open;
}

// Whether the digits at `start` are part of an address rather than a token (1.2.3.4:80,
// [2001:db8::1:0]:80). A colon counts only inside brackets: "name:123:AA..." is a token.
bool in_address(std::string_view text, std::size_t start) {
    if (start == 0) return false;
    const char before = text[start - 1];
    return before == '.' || before == '[' || (before == ':' && in_brackets(text, start));
}

// A port, not a token's secret: at most five digits, then no more token characters
// ("::1:8787"). A real token's secret is some thirty letters, digits, '-' and '_'.
constexpr std::size_t longest_port = 5;

bool is_port(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && is_token_character(text[end])) {
        if (!is_digit(text[end])) return false;
        ++end;
    }
    return end - from <= longest_port;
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
        if (!in_address(text, start) && end + 1 < text.size() && text[end] == ':' && is_token_character(text[end + 1]) &&
            !is_port(text, end + 1))
            return true;
        start = end;
    }
    return false;
}

std::string masked(std::string_view text) {
    const std::size_t bytes = unicode::prefix_bytes(text, masked_characters);
    std::string out(text.substr(0, bytes));
    if (bytes < text.size()) out += "...";
    return out;
}

std::string without_token(std::string_view text) { return has_token_shape(text) ? masked(text) : std::string(text); }

std::string shown_value(std::string_view text) { return quorvex::quoted(without_token(text)); }

}  // namespace quorvex
