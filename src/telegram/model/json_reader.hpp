#pragma once
// A pull reader over one JSON text: the lexer half of the record readers.
// Callers read values straight into their records; values they do not want are
// checked for well-formedness and passed over without being stored. The first
// fault is kept with its byte offset and reported with its line and column.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "json_limits.hpp"

namespace quorvex::telegram::json {

class Reader {
public:
    explicit Reader(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

    // Skips JSON white space and returns the next byte, or '\0' at the end.
    char peek() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
            ++pos_;
        }
        return '\0';
    }
    bool at_end() { return peek() == '\0' && pos_ >= text_.size(); }
    std::string_view text() const { return text_; }
    std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }
    void advance() { ++pos_; }

    // Consumes `c` (after white space) or fails with `message`.
    bool expect(char c, std::string_view message);

    // Enters one level of nesting; fails when that passes MAX_JSON_NESTING. That
    // fault is not fatal: the text may be sound, only too deep to read.
    bool enter(int& depth);

    // Typed values. A wrong JSON type fails with "invalid type: {}, expected {}".
    // Strings are read leniently: ill-formed UTF-8 and lone surrogate escapes
    // become U+FFFD, so one bad character never costs the record that holds it.
    bool read_i64(std::int64_t& out);
    bool read_u64(std::uint64_t& out);
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    // Consumes a null when one comes next.
    bool take_null();

    // Reads an object key into `scratch` (when it holds escapes) and returns a view
    // of the key's text, then consumes the colon after it.
    bool read_key(std::string& scratch, std::string_view& key);

    // Passes over one well-formed value of any kind.
    bool skip_value(int depth);

    // Fails with "invalid type: <what comes next>, expected <expected>".
    bool invalid_type(std::string_view expected);
    // Records the first fault at the current position (or at `at`).
    bool fail(std::string message, bool fatal = false);
    bool fail_at(std::size_t at, std::string message, bool fatal = false);

    bool failed() const { return error_.has_value(); }
    // A fault of the text itself (not of its meaning): nothing after it can be trusted.
    bool fatal() const { return fatal_; }
    // The fault with " at line N column M".
    Error error() const;
    void clear_error() {
        error_.reset();
        fatal_ = false;
    }

    // Fails unless only white space is left.
    bool finish();

private:
    template <bool Store>
    bool scan_string(std::string* out);
    bool scan_number(std::string_view& token, bool& integral);
    bool scan_literal(std::string_view word);
    // An integer literal within 64 bits as sign and magnitude; anything else is a type error.
    bool read_integer(std::string_view expected, bool& negative, std::uint64_t& magnitude);
    std::string describe_next();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
    std::size_t error_at_ = 0;
    bool fatal_ = false;
    // Where error() last counted lines up to.
    struct Position {
        std::size_t at = 0;
        std::size_t line = 1;
        std::size_t line_start = 0;
    };
    mutable Position counted_;
};

}  // namespace quorvex::telegram::json
