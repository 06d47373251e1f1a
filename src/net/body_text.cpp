/*
 * Turns an HTTP response body into UTF-8 text. A byte-order mark chooses the encoding first; if
 * there is none, the charset parameter of the Content-Type value chooses it; if that is missing
 * too, UTF-8 is used. content_type_charset parses the media type and its parameters by HTTP token
 * and quoted-string rules, and refuses the whole value when any part is malformed. decode_as then
 * acts on the decoder kind: single-byte encodings go through a table, x-user-defined through a
 * fixed offset, the replacement kind yields one U+FFFD, and every other encoding goes through an
 * ICU converter whose bad input becomes U+FFFD.
 */
#include "net/body_text.hpp"

#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include "text/unicode.hpp"

namespace quorvex::net {

namespace {

bool is_token_char(char c) {
    if (c >= '0' && c <= '9') return true;
    // OR-ing 0x20 folds ASCII uppercase onto lowercase, so one range test covers both cases; for
    // example 'Q' (0x51) becomes 'q' (0x71).
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

// Reads a token at `pos`; empty when none is there.
std::string_view read_token(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && is_token_char(text[pos])) ++pos;
    // An empty view means no token was at `pos`, and callers treat that as malformed.
    return text.substr(start, pos - start);
}

void skip_space(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && is_http_space(text[pos])) ++pos;
}

// A quoted string at `pos` (which holds the opening quote), with its backslash escapes resolved.
std::optional<std::string> read_quoted(std::string_view text, std::size_t& pos) {
    std::string out;
    // Steps past the opening quote that the caller has already checked.
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') return out;
        if (c == '\\') {
            // A backslash as the last character leaves the string unterminated.
            if (pos >= text.size()) return std::nullopt;
            out += text[pos++];
        } else {
            out += c;
        }
    }
    // The input ended before a closing quote, so the caller refuses the whole value.
    return std::nullopt;
}

// Every malformed or unmapped sequence becomes one U+FFFD; ICU would write U+001A
// for a single bad byte of some single-byte code pages.
void write_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* status) {
    // Only unassigned, illegal and irregular input is replaced; the callback's reset, close and
    // clone calls pass through untouched.
    if (reason > UCNV_IRREGULAR) return;
    static const UChar REPLACEMENT_CHAR = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &REPLACEMENT_CHAR, 1, 0, status);
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::string decode_with_icu(std::string_view converter_name, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter{ucnv_open(std::string(converter_name).c_str(), &status)};
    // If the converter cannot be opened, the bytes are taken as UTF-8 and made valid instead.
    if (U_FAILURE(status) || !converter) return unicode::to_valid_utf8(bytes);
    ucnv_setToUCallBack(converter.get(), write_replacement, nullptr, nullptr, nullptr, &status);
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string decode_single_byte(const char16_t* high_half, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // high_half holds the code points for bytes 0x80 to 0xFF; for example, byte 0x93 reads
        // high_half[0x13].
        unicode::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{high_half[b - 0x80]});
    }
    return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Maps each high byte to a fixed offset, so 0x80 gives U+F780 and 0xFF gives U+F7FF.
        unicode::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + (b - 0x80));
    }
    return out;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view value) {
    // Any byte other than tab, space or visible ASCII refuses the whole value.
    for (const char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    std::size_t pos = 0;
    skip_space(value, pos);
    if (read_token(value, pos).empty()) return std::nullopt;
    if (pos >= value.size() || value[pos] != '/') return std::nullopt;
    ++pos;
    if (read_token(value, pos).empty()) return std::nullopt;
    std::optional<std::string> charset;
    for (;;) {
        skip_space(value, pos);
        // Trailing space after the media type or a parameter ends the list cleanly.
        if (pos >= value.size()) return charset;
        if (value[pos] != ';') return std::nullopt;
        ++pos;
        skip_space(value, pos);
        // A trailing ';' with nothing after it is accepted as well.
        if (pos >= value.size()) return charset;
        const std::string name = unicode::ascii_lowercase(read_token(value, pos));
        if (name.empty() || pos >= value.size() || value[pos] != '=') return std::nullopt;
        ++pos;
        std::optional<std::string> parameter;
        if (pos < value.size() && value[pos] == '"') {
            parameter = read_quoted(value, pos);
        } else {
            const auto token = read_token(value, pos);
            // An empty unquoted value leaves no parameter, so "text/plain; charset=" is refused.
            if (!token.empty()) parameter = std::string(token);
        }
        if (!parameter) return std::nullopt;
        // The first charset wins and later ones are only checked for syntax; for example,
        // "text/html; charset=a; charset=b" gives "a".
        if (name == "charset" && !charset) charset = std::move(parameter);
    }
}

std::string decode_as(Encoding encoding, std::string_view bytes) {
    const Decoder decoder = decoder_for(encoding);
    switch (decoder.kind) {
        case Decoder::Kind::single_byte: return decode_single_byte(decoder.high_half, bytes);
        case Decoder::Kind::x_user_defined: return decode_x_user_defined(bytes);
        // A non-empty body becomes a single U+FFFD (bytes EF BF BD), and an empty body stays
        // empty.
        case Decoder::Kind::replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        case Decoder::Kind::icu: break;
    }
    // ASCII decodes as UTF-8 to itself: the usual status line then needs no converter, nor
    // the ICU data that opening one loads (part of every bridge's start and memory).
    if (encoding == Encoding::utf_8 && unicode::is_ascii(bytes)) return std::string(bytes);
    return decode_with_icu(decoder.icu_converter, bytes);
}

std::string decode_body(std::string_view body, std::optional<std::string_view> content_type) {
    // A byte-order mark outranks any Content-Type charset and is stripped before decoding.
    if (body.starts_with("\xEF\xBB\xBF")) return decode_as(Encoding::utf_8, body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_as(Encoding::utf_16le, body.substr(2));
    if (body.starts_with("\xFE\xFF")) return decode_as(Encoding::utf_16be, body.substr(2));
    std::optional<Encoding> encoding;
    if (content_type)
        if (const auto charset = content_type_charset(*content_type)) encoding = encoding_for_label(*charset);
    // With no charset, or a label encoding_for_label does not know, the body is decoded as UTF-8.
    return decode_as(encoding.value_or(Encoding::utf_8), body);
}

}  // namespace quorvex::net
