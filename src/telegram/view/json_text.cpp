/*
 * Writes compact JSON straight into one string. A single first_ flag stands in for a nesting
 * stack: every opening and every key leaves it true, and every finished value or closing leaves it
 * false. As a result, separate() puts a comma before every sibling but the first. Strings are
 * escaped in runs, and their UTF-8 is repaired first when it is ill-formed.
 */
#include "telegram/view/json_text.hpp"

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace quorvex::telegram {
namespace {

bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// Bytes that need no escape, including every byte of 0x80 and above, are copied a run at a time
// rather than one by one.
void append_escaped(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!needs_escape(c)) continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        }
    }
    out.append(text.substr(run));
    out += '"';
}

// Decodes only the non-ASCII sequences: most texts are largely ASCII.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // A replacement-character result counts as ill-formed unless the bytes consumed are
        // U+FFFD's own encoding. This way, text that really contains U+FFFD is not rewritten.
        if (unicode::decode_next(text, i) == U'\uFFFD' && text.substr(start, i - start) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

}  // namespace

// Example: begin_object, key a, value 1, key b, begin_array, value 2, value 3, end_array,
// end_object gives {"a":1,"b":[2,3]}.
void JsonText::separate() {
    if (!first_) out_ += ',';
    first_ = false;
}

JsonText& JsonText::begin_object() {
    separate();
    out_ += '{';
    first_ = true;
    return *this;
}

JsonText& JsonText::end_object() {
    out_ += '}';
    first_ = false;
    return *this;
}

JsonText& JsonText::begin_array() {
    separate();
    out_ += '[';
    first_ = true;
    return *this;
}

JsonText& JsonText::end_array() {
    out_ += ']';
    first_ = false;
    return *this;
}

JsonText& JsonText::key(std::string_view name) {
    separate();
    append_escaped(out_, name);
    out_ += ':';
    first_ = true;  // the value that follows takes no comma
    return *this;
}

JsonText& JsonText::value(std::string_view text) {
    separate();
    if (is_valid_utf8(text))
        append_escaped(out_, text);
    else
        append_escaped(out_, unicode::to_valid_utf8(text));
    return *this;
}

JsonText& JsonText::value(std::int64_t number) {
    separate();
    fmt::format_to(std::back_inserter(out_), "{}", number);
    return *this;
}

JsonText& JsonText::value(std::uint64_t number) {
    separate();
    fmt::format_to(std::back_inserter(out_), "{}", number);
    return *this;
}

JsonText& JsonText::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

// Appended as given after the separator, so the caller must pass one complete JSON value.
JsonText& JsonText::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace quorvex::telegram
