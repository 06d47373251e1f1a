#include "text/quote.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "text/unicode.hpp"

namespace quorvex {

namespace {

// Characters a reader cannot see or that would change what follows them.
bool needs_escape(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        // Only the plain ASCII space is shown as is; every other space separator, such as a
        // no-break space, is escaped.
        case U_SPACE_SEPARATOR: return cp != U' ';
        default: break;
    }
    // Combining marks would attach to the quote or escape before them.
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = unicode::decode_next(text, pos);
        switch (cp) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (needs_escape(cp))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
            unicode::append_utf8(out, cp);
    }
    out.push_back('"');
    return out;
}

}  // namespace quorvex
