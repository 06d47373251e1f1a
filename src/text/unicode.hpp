#pragma once
// Unicode helpers over UTF-8 text, backed by ICU's character properties.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::unicode {

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view text);

// Decodes the code point starting at `pos`; advances `pos`. Ill-formed bytes
// decode as U+FFFD one byte at a time.
char32_t decode_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `cp`.
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes leading and trailing White_Space characters.
std::string_view trim(std::string_view text);

// True when every byte is below 0x80: such text reads alike as ASCII, UTF-8 and Unicode,
// so callers can skip the Unicode machinery for it.
bool is_ascii(std::string_view text);

// Turns ASCII A-Z into a-z and leaves every other byte alone.
std::string ascii_lowercase(std::string_view text);

// True when `a` and `b` are equal once ASCII A-Z are taken as a-z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Number of code points (Unicode scalar values) in UTF-8 text.
std::size_t count_code_points(std::string_view text);

// Bytes the first `n` code points of `text` take (the whole length when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t n);

// Full Unicode lower-case mapping (final sigma included), no further folding.
std::string full_lowercase(std::string_view text);

// Replaces ill-formed sequences with U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace quorvex::unicode
