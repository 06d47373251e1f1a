/*
 * Implements the JSON Reader, a cursor over one text that scans strings, numbers and literals in
 * place. It keeps only the first fault, with its offset and whether it is fatal. The typed readers
 * (read_i64, read_u64, read_bool, read_string, read_key) either consume one value or fail with a
 * message describing what was found; describe_next builds that description by scanning the
 * offending value. Strings are decoded with escapes and surrogate pairs, and ill-formed UTF-8
 * becomes U+FFFD rather than a fault. skip_value passes over any value, counting nesting through
 * enter, and error() turns the stored offset into a line and column.
 */
#include "telegram/model/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "text/number_format.hpp"
#include "text/unexpected.hpp"
#include "text/unicode.hpp"

namespace quorvex::telegram::json {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The UTF-8 unit at `p`: a well-formed sequence (`well_formed`), or else the
// longest start of one that the bytes allow (at least the byte itself), which
// reads as one U+FFFD. So an overlong or surrogate form costs one U+FFFD per
// byte, a sequence cut short one U+FFFD in all, and the next byte starts afresh.
std::size_t utf8_unit(std::string_view text, std::size_t p, bool& well_formed) {
    // Widens each byte without sign extension, so bytes above 0x7F compare as 0x80..0xFF.
    const auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(text[p + k])); };
    const unsigned lead = b(0);
    std::size_t length = 0;
    unsigned lo = 0x80;  // the range of the second byte; later ones are 80..BF
    unsigned hi = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so they are left out. Like F5..FF and
    // any continuation byte, they reach the else branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;  // below: overlong
        if (lead == 0xED) hi = 0x9F;  // above: a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;  // below: overlong
        if (lead == 0xF4) hi = 0x8F;  // above: past U+10FFFF
    } else {
        // A byte that cannot start any sequence is a one-byte unit, read as one U+FFFD.
        well_formed = false;
        return 1;
    }
    std::size_t n = 1;
    // Stops at the first byte out of range or at the end of the text; n counts the bytes accepted.
    // For E2 82 41, the lead gives length 3 and 82 passes, but 41 does not, so n is 2. Both bytes
    // become one U+FFFD, and 41 is then read afresh.
    for (; n < length && p + n < text.size(); ++n) {
        const unsigned c = b(n);
        if (c < (n == 1 ? lo : 0x80u) || c > (n == 1 ? hi : 0xBFu)) break;
    }
    well_formed = n == length;
    return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Magnitude of a run of digits; false when it passes the unsigned 64-bit range.
bool parse_magnitude(std::string_view digits, std::uint64_t& out) {
    // from_chars reports values above 2^64 - 1 as out of range, and the end-pointer check rejects
    // any character it left unread.
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return res.ec == std::errc{} && res.ptr == digits.data() + digits.size();
}

// A number beyond the double range is shown as written.
std::string float_text(std::string_view token) {
    // A finite value is reformatted with format_double; a value that does not come out finite
    // keeps the token's own text.
    const double v = parse_decimal(token);
    return std::isfinite(v) ? format_double(v) : std::string(token);
}

}  // namespace

bool Reader::fail(std::string message, bool fatal) { return fail_at(pos_, std::move(message), fatal); }

// Only the first fault is kept. Later calls still return false but leave the message, offset and
// fatal flag alone, so a chain of failing callers reports the first cause.
bool Reader::fail_at(std::size_t at, std::string message, bool fatal) {
    if (!error_) {
        error_ = std::move(message);
        error_at_ = at;
        fatal_ = fatal;
    }
    return false;
}

Error Reader::error() const {
    // The offset is clamped, so a fault at or past the end still counts lines only within the
    // text.
    const std::size_t at = std::min(error_at_, text_.size());
    // Faults come in text order when a list reader keeps going past them: count
    // lines on from the last one, so that many of them cost one pass, not one each.
    if (at < counted_.at) counted_ = {};
    // Walks only from the last counted offset up to the fault, adding a line and moving line_start
    // past each line feed.
    for (std::size_t p = counted_.at; p < at; ++p) {
        if (text_[p] != '\n') continue;
        ++counted_.line;
        counted_.line_start = p + 1;
    }
    counted_.at = at;
    // Columns are 1-based within the line; an offset at the very end gets no +1. For example, a
    // fault at offset 7 on a line starting at offset 5 is column 3.
    const std::size_t column = at - counted_.line_start + (at < text_.size() ? 1 : 0);
    return Error(
        fmt::format("{} at line {} column {}", error_ ? *error_ : std::string("no error"), counted_.line, column));
}

bool Reader::expect(char c, std::string_view message) {
    const char next = peek();
    // A match counts only while pos_ is still inside the text.
    if (next == c && pos_ < text_.size()) {
        ++pos_;
        return true;
    }
    if (pos_ >= text_.size()) return fail("EOF while parsing a value", true);
    return fail(std::string(message), true);
}

bool Reader::enter(int& depth) {
    // Not a fault of the text, only too deep to read: a caller may still pass over it.
    if (++depth > MAX_JSON_NESTING) return fail(fmt::format("nesting deeper than {} levels", MAX_JSON_NESTING));
    return true;
}

// Any earlier fault still stands; otherwise anything but the end is a fatal fault.
bool Reader::finish() {
    if (failed()) return false;
    if (!at_end()) return fail("trailing characters", true);
    return true;
}

// Expects pos_ on the opening quote. With Store false, the same scan checks the string without
// building it; skip_value uses it that way.
template <bool Store>
bool Reader::scan_string(std::string* out) {
    ++pos_;  // the opening quote
    const std::size_t size = text_.size();
    while (true) {
        const std::size_t run = pos_;
        while (pos_ < size) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            // Plain ASCII runs are copied in a single append; the loop breaks at each byte that
            // needs its own handling.
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        if constexpr (Store) out->append(text_.data() + run, pos_ - run);
        if (pos_ >= size) return fail("EOF while parsing a string", true);
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        // Raw bytes below 0x20 are never allowed inside a string, tab and line feed included.
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", true);
        if (c >= 0x80) {
            // Ill-formed bytes cost only themselves: the text around them is kept.
            bool well_formed = false;
            const std::size_t n = utf8_unit(text_, pos_, well_formed);
            if constexpr (Store) {
                if (well_formed)
                    out->append(text_.data() + pos_, n);
                else
                    unicode::append_utf8(*out, REPLACEMENT_CHARACTER);
            }
            pos_ += n;
            continue;
        }
        // A backslash escape.
        if (++pos_ >= size) return fail("EOF while parsing a string", true);
        const char e = text_[pos_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            // The fault points at the escape letter itself, one before pos_.
            default: return fail_at(pos_ - 1, "invalid escape", true);
        }
        if (plain != 0) {
            if constexpr (Store) out->push_back(plain);
            continue;
        }
        // Reads exactly four hex digits into cp; a digit that is not hex fails at its own
        // position.
        const auto read_hex = [&](char32_t& cp) {
            if (pos_ + 4 > size) return fail("EOF while parsing a string", true);
            cp = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hex_value(text_[pos_]);
                if (h < 0) return fail("invalid escape", true);
                cp = cp * 16 + static_cast<char32_t>(h);
                ++pos_;
            }
            return true;
        };
        char32_t cp = 0;
        if (!read_hex(cp)) return false;
        // Half a surrogate pair alone (an emoji cut in two) reads as U+FFFD; an
        // escape after a leading half that does not complete it is read on its own.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = REPLACEMENT_CHARACTER;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            const std::size_t after = pos_;
            char32_t low = 0;
            if (pos_ + 2 <= size && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
                pos_ += 2;
                if (!read_hex(low)) return false;
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                cp = REPLACEMENT_CHARACTER;
                pos_ = after;
            }
        }
        if constexpr (Store) unicode::append_utf8(*out, cp);
    }
}

// Follows JSON's number grammar: an optional minus, then a lone 0 or a run of digits, then an
// optional fraction and exponent that each need at least one digit. A leading '+' or '.' fails.
// `integral` ends true only when there is neither fraction nor exponent.
bool Reader::scan_number(std::string_view& token, bool& integral) {
    const std::size_t start = pos_;
    const std::size_t size = text_.size();
    const auto digits = [&] {
        const std::size_t from = pos_;
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
        return pos_ > from;
    };
    if (pos_ < size && text_[pos_] == '-') ++pos_;
    // A leading 0 ends the integer part, so in 012 only 0 is taken and 12 is left for the caller
    // to reject.
    if (pos_ < size && text_[pos_] == '0') {
        ++pos_;
    } else if (!digits()) {
        return fail("invalid number", true);
    }
    integral = true;
    if (pos_ < size && text_[pos_] == '.') {
        ++pos_;
        integral = false;
        if (!digits()) return fail("invalid number", true);
    }
    if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        integral = false;
        if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return fail("invalid number", true);
    }
    token = text_.substr(start, pos_ - start);
    return true;
}

bool Reader::scan_literal(std::string_view word) {
    // substr shortens at the end of the text, so a literal cut off by the end fails this
    // comparison too.
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal", true);
    pos_ += word.size();
    return true;
}

// A true result means only that the next character was 'n'; whether "null" itself was read is left
// to scan_literal's fault.
bool Reader::take_null() {
    if (peek() != 'n') return false;
    scan_literal("null");
    return true;
}

// Consumes the next value's leading token to describe it in an error message: a string's content,
// a literal or a number. Objects and arrays are named by kind without being consumed. Returns
// empty after recording a fault.
std::string Reader::describe_next() {
    const char c = peek();
    switch (c) {
        case '"': {
            std::string s;
            if (!scan_string<true>(&s)) return {};
            return unexpected::string(s);
        }
        case 't': return scan_literal("true") ? unexpected::boolean(true) : std::string{};
        case 'f': return scan_literal("false") ? unexpected::boolean(false) : std::string{};
        case 'n': return scan_literal("null") ? std::string(unexpected::NULL_VALUE) : std::string{};
        case '{': return std::string(unexpected::MAP);
        case '[': return std::string(unexpected::SEQUENCE);
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        std::string_view token;
        bool integral = false;
        if (!scan_number(token, integral)) return {};
        std::uint64_t magnitude = 0;
        const bool negative = token.front() == '-';
        // A number is described as an integer when its magnitude fits in 64 bits and, if negative,
        // is at most 2^63. Otherwise it is described as a float, as are 1.5 and 1e3.
        if (integral && parse_magnitude(negative ? token.substr(1) : token, magnitude) &&
            (!negative || magnitude <= std::uint64_t{1} << 63))
            return unexpected::integer(token);
        return unexpected::floating(float_text(token));
    }
    if (pos_ >= text_.size())
        fail("EOF while parsing a value", true);
    else
        fail("expected value", true);
    return {};
}

bool Reader::invalid_type(std::string_view expected) {
    const std::size_t start = pos_;
    std::string what = describe_next();
    if (failed()) return false;
    // Points at the last character of the described value, or at the current one when nothing was
    // consumed (an object or array).
    const std::size_t at = pos_ > start ? pos_ - 1 : pos_;
    // Recorded as non-fatal, because the value was well formed, only of the wrong type.
    return fail_at(at, unexpected::invalid_type(what, expected));
}

bool Reader::read_integer(std::string_view expected, bool& negative, std::uint64_t& magnitude) {
    const char c = peek();
    if (c != '-' && !is_digit(c)) return invalid_type(expected);
    const std::size_t start = pos_;
    std::string_view token;
    bool integral = false;
    if (!scan_number(token, integral)) return false;
    negative = token.front() == '-';
    if (!integral || !parse_magnitude(negative ? token.substr(1) : token, magnitude) ||
        (negative && magnitude > std::uint64_t{1} << 63)) {
        // For example, 18446744073709551616 overflows parse_magnitude and, after this rewind, is
        // described as a float.
        pos_ = start;  // described afresh as the floating-point number it is
        return invalid_type(expected);
    }
    return true;
}

bool Reader::read_i64(std::int64_t& out) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!read_integer("i64", negative, magnitude)) return false;
    // Negative magnitudes up to 2^63 were already accepted; positive ones above 2^63 - 1 fail
    // here, at the number's last character.
    if (!negative && magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail_at(pos_ - 1, unexpected::invalid_value(unexpected::integer(std::to_string(magnitude)), "i64"));
    // The negation is done in unsigned arithmetic, so magnitude 2^63 converts to the int64 minimum
    // with no signed overflow.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool Reader::read_u64(std::uint64_t& out) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!read_integer("u64", negative, magnitude)) return false;
    // -0 reads as 0; any other negative number fails.
    if (negative && magnitude != 0)
        return fail_at(pos_ - 1, unexpected::invalid_value(unexpected::integer(fmt::format("-{}", magnitude)), "u64"));
    out = magnitude;
    return true;
}

bool Reader::read_bool(bool& out) {
    const char c = peek();
    // The literal is compared whole, so "tru" falls through to invalid_type, where describing it
    // records the invalid literal.
    if (c == 't' && text_.substr(pos_, 4) == "true") {
        pos_ += 4;
        out = true;
        return true;
    }
    if (c == 'f' && text_.substr(pos_, 5) == "false") {
        pos_ += 5;
        out = false;
        return true;
    }
    return invalid_type("a boolean");
}

bool Reader::read_string(std::string& out) {
    if (peek() != '"') return invalid_type("a string");
    // out is cleared first; a failed scan may leave part of the string in it.
    out.clear();
    return scan_string<true>(&out);
}

bool Reader::read_key(std::string& scratch, std::string_view& key) {
    if (peek() != '"') {
        if (pos_ >= text_.size()) return fail("EOF while parsing an object", true);
        return fail("key must be a string", true);
    }
    // Plain ASCII keys without escapes are viewed in place.
    std::size_t p = pos_ + 1;
    while (p < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[p]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p;
    }
    if (p < text_.size() && text_[p] == '"') {
        key = text_.substr(pos_ + 1, p - pos_ - 1);
        pos_ = p + 1;
    } else {
        // Otherwise the key is decoded into scratch, and `key` views scratch, so it stays valid
        // only until scratch is changed again.
        scratch.clear();
        if (!scan_string<true>(&scratch)) return false;
        key = scratch;
    }
    return expect(':', "expected `:`");
}

// Consumes one value of any kind without storing it, giving the same syntax faults a typed read
// would. Nesting past the limit fails non-fatally.
bool Reader::skip_value(int depth) {
    const char c = peek();
    switch (c) {
        case '"': return scan_string<false>(nullptr);
        case 't': return scan_literal("true");
        case 'f': return scan_literal("false");
        case 'n': return scan_literal("null");
        case '{': {
            if (!enter(depth)) return false;
            ++pos_;
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            while (true) {
                // A trailing comma lands here, so {"a":1,} fails with "key must be a string" at
                // the '}'.
                if (peek() != '"') {
                    if (pos_ >= text_.size()) return fail("EOF while parsing an object", true);
                    return fail("key must be a string", true);
                }
                if (!scan_string<false>(nullptr) || !expect(':', "expected `:`") || !skip_value(depth)) return false;
                const char next = peek();
                // pos_ moves past the separator before the test and steps back on anything other
                // than ',' or '}', so the fault points at the offending character.
                ++pos_;
                if (next == ',') continue;
                if (next == '}') return true;
                --pos_;
                if (pos_ >= text_.size()) return fail("EOF while parsing an object", true);
                return fail("expected `,` or `}`", true);
            }
        }
        case '[': {
            if (!enter(depth)) return false;
            ++pos_;
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            while (true) {
                // After a comma another element is required, so [1,] fails with "expected value"
                // at the ']'.
                if (!skip_value(depth)) return false;
                const char next = peek();
                ++pos_;
                if (next == ',') continue;
                if (next == ']') return true;
                --pos_;
                if (pos_ >= text_.size()) return fail("EOF while parsing a list", true);
                return fail("expected `,` or `]`", true);
            }
        }
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        std::string_view token;
        bool integral = false;
        return scan_number(token, integral);
    }
    // Reached for any other first character, and at the end of the text.
    if (pos_ >= text_.size()) return fail("EOF while parsing a value", true);
    return fail("expected value", true);
}

}  // namespace quorvex::telegram::json
