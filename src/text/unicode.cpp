/*
 * Decodes UTF-8 with a strict validator that rejects overlongs, surrogates and values above
 * U+10FFFF. decode_next turns each ill-formed byte into U+FFFD. Counting, prefixing, trimming and
 * repair all step through text with decode_next, so they share its one-byte-per-fault rule. ICU
 * supplies the White_Space property and full lower-casing, while the ASCII helpers touch only A-Z.
 */
#include "text/unicode.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorvex::unicode {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view text, std::size_t pos, char32_t& cp) {
    // Callers must keep pos below text.size(), since text[pos] is read before any length check.
    const auto b0 = static_cast<unsigned char>(text[pos]);
    const std::size_t left = text.size() - pos;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // C0 and C1 could only encode code points below U+0080, so two-byte leads start at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !is_continuation(at(1))) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (at(1) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !is_continuation(at(1)) || !is_continuation(at(2))) return 0;
        // E0 followed by 80-9F would encode a code point below U+0800, which the two-byte form
        // already covers.
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;   // overlong
        // ED followed by A0-BF would decode to U+D800-DFFF, which UTF-8 may not carry.
        if (b0 == 0xED && at(1) >= 0xA0) return 0;  // surrogate
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !is_continuation(at(1)) || !is_continuation(at(2)) || !is_continuation(at(3))) return 0;
        if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
        // F4 followed by 90 or more would decode above U+10FFFF.
        if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) | (char32_t(at(2) & 0x3F) << 6) |
             (at(3) & 0x3F);
        return 4;
    }
    // Lone continuation bytes 80-BF, leads C0 and C1, and F5-FF all end up here.
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    char32_t cp;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = sequence_length(text, pos, cp);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

// Stepping one byte on failure means a truncated "\xE2\x82" decodes as two U+FFFD: E2 lacks its
// third byte, and then 82 is a lone continuation byte.
char32_t decode_next(std::string_view text, std::size_t& pos) {
    char32_t cp = REPLACEMENT_CHARACTER;
    const std::size_t n = sequence_length(text, pos, cp);
    if (n == 0) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    pos += n;
    return cp;
}

// Picks the form by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, else four.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // decode_next advances a copy of the index, so begin moves past a character only when that
        // character is White_Space.
        if (!is_white_space(decode_next(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        // Back-stepping stops at begin or at a non-continuation byte. Decoding from there must end
        // exactly at end, or trimming stops: a trailing U+3000 (E3 80 80) is removed, but a stray
        // 80 byte after 'a' is kept.
        std::size_t probe = start;
        const char32_t cp = decode_next(text, probe);
        if (probe != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    // Each ill-formed byte counts as one code point, since decode_next consumes it alone.
    for (std::size_t pos = 0; pos < text.size(); ++n) decode_next(text, pos);
    return n;
}

std::size_t prefix_bytes(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) decode_next(text, pos);
    return pos;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Every ill-formed byte becomes its own U+FFFD, so the output may grow: a single 0xFF byte
    // becomes three bytes.
    for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_next(text, pos));
    return out;
}

std::string full_lowercase(std::string_view text) {
    // The root locale keeps language-specific rules, such as Turkish dotted i, out of the mapping,
    // so the result does not depend on the default locale.
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace quorvex::unicode
