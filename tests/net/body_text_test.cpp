/*
 * Table-driven tests cover how a response body's text is worked out: reading the charset parameter
 * of a Content-Type value, mapping a label to an Encoding, the ICU converter each Encoding's
 * decoder names, and decoding raw bytes to UTF-8 with decode_body. The decode table shows a
 * byte-order mark beating the header's label, and UTF-8 being used when there is no header, no
 * usable charset parameter or an unknown label. Each row runs under SCOPED_TRACE, so a failure
 * names its row. The ICU header is included only so the converter names can be opened directly.
 */
#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include "net/body_text.hpp"

namespace quorvex::net {
namespace {

// The rows show that the first of repeated charset parameters wins and that backslash escapes
// inside quotes are removed. They also show that a value that is left open, followed by stray
// text, or holding a byte outside printable ASCII gives nullopt rather than a partial label.
TEST(ContentTypeCharset, ReadsTheParameterOfAMediaType) {
    const struct {
        std::string_view value;
        std::optional<std::string> expected;
    } cases[] = {
        {"text/plain; charset=utf-8", "utf-8"},
        {"text/plain;charset=\"UTF-16\"", "UTF-16"},
        {"text/plain; format=flowed; charset=latin1", "latin1"},
        {"text/plain; charset=\"a\\\"b\"", "a\"b"},
        {"text/plain; charset=one; charset=two", "one"},
        {"text/plain", std::nullopt},
        {"text/plain;", std::nullopt},
        {"text", std::nullopt},
        {"text/plain; charset", std::nullopt},
        {"text/plain; charset=\"open", std::nullopt},
        {"text/plain; charset=utf-8 junk", std::nullopt},
        {"text/plain; charset=\xC3\xA9", std::nullopt},
        {"text/plain; charset=utf-16\x7F", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(content_type_charset(c.value), c.expected);
    }
}

// Labels are matched after trimming surrounding whitespace and without regard to case. Several
// names fold into windows_1252, and a bare utf-16 means little-endian. Labels the table lacks,
// such as utf-32, the empty string or one with an inner space, give nullopt.
TEST(EncodingLabels, FollowTheWebsTableRatherThanIcusAliases) {
    const struct {
        std::string_view label;
        std::optional<Encoding> expected;
    } cases[] = {
        {"latin1", Encoding::windows_1252},
        {"ascii", Encoding::windows_1252},
        {"ISO-8859-1", Encoding::windows_1252},
        {"us-ascii", Encoding::windows_1252},
        {"utf-16", Encoding::utf_16le},
        {"UTF-16BE", Encoding::utf_16be},
        {"gbk", Encoding::gbk},
        {"euc-kr", Encoding::euc_kr},
        {"iso-2022-kr", Encoding::replacement},
        {" \tutf8\n", Encoding::utf_8},
        {"x-user-defined", Encoding::x_user_defined},
        {"iso-8859-9", Encoding::windows_1254},
        {"utf-32", std::nullopt},
        {"", std::nullopt},
        {"latin 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encoding_for_label(c.label), c.expected);
    }
}

// The integer loop depends on the enumerators running contiguously from zero, so an encoding added
// after x_user_defined would escape this check.
TEST(EncodingLabels, EveryIcuConverterNamedExists) {
    // Every encoding: the enumeration runs from utf_8 to x_user_defined.
    for (int which = 0; which <= static_cast<int>(Encoding::x_user_defined); ++which) {
        const auto decoder = decoder_for(static_cast<Encoding>(which));
        // Only ICU-backed decoders carry a converter name to check.
        if (decoder.kind != Decoder::Kind::icu) continue;
        SCOPED_TRACE(decoder.icu_converter);
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(std::string(decoder.icu_converter).c_str(), &status);
        // A converter that opens while ICU reports it fell back to a default or substitute still
        // fails the test, so a name ICU only approximates cannot pass.
        EXPECT_TRUE(U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING && status != U_USING_FALLBACK_WARNING)
            << u_errorName(status);
        // A failed open leaves the pointer null, and nothing is closed then.
        if (converter) ucnv_close(converter);
    }
}

// The s suffix keeps embedded NUL bytes, which a plain literal would cut off at the first zero.
// Literals are split after a hex escape because a following letter such as b would otherwise be
// read as part of the escape.
TEST(DecodeBody, DecodesAsTheWebDoes) {
    using namespace std::string_literals;
    const struct {
        std::string_view name;
        std::string body;
        std::optional<std::string_view> content_type;
        std::string expected;
    } cases[] = {
        {"no header: UTF-8", "quorvex \xC3\xA9", std::nullopt, "quorvex \xC3\xA9"},
        {"malformed UTF-8",
         "a\xFF"
         "b",
         std::nullopt,
         "a\xEF\xBF\xBD"
         "b"},
        {"ASCII as UTF-8, control bytes kept", "quorvex 0.5.0\t\x01\x7F\0"s, "text/plain; charset=utf-8",
         "quorvex 0.5.0\t\x01\x7F\0"s},
        {"a truncated sequence after ASCII", "quorvex \xE2\x82", "text/plain; charset=utf-8", "quorvex \xEF\xBF\xBD"},
        {"latin1 is windows-1252",
         "a\x85"
         "b",
         "text/plain; charset=latin1",
         "a\xE2\x80\xA6"
         "b"},
        {"windows-1252's C1 holes", "\x81", "text/plain; charset=cp1252", "\xC2\x81"},
        {"upper-case label", "a\x85", "text/plain; charset=LATIN1", "a\xE2\x80\xA6"},
        {"quoted label", "a\x85", "text/plain; charset=\"latin1\"", "a\xE2\x80\xA6"},
        {"utf-16 without a mark is little-endian", "q\0v\0"s, "text/plain; charset=utf-16", "qv"},
        {"utf-16be", "\0q\0v"s, "text/plain; charset=utf-16be", "qv"},
        {"an odd last byte of UTF-16", "q\0v"s, "text/plain; charset=utf-16le", "q\xEF\xBF\xBD"},
        {"UTF-8 mark wins over the header", "\xEF\xBB\xBFok", "text/plain; charset=utf-16", "ok"},
        {"UTF-16LE mark", "\xFF\xFEo\0k\0"s, std::nullopt, "ok"},
        {"UTF-16BE mark", "\xFE\xFF\0o\0k"s, "text/plain; charset=latin1", "ok"},
        {"replacement encoding", "quorvex 0.5.0", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
        {"replacement of nothing", "", "text/plain; charset=iso-2022-kr", ""},
        {"x-user-defined", "a\x80\xFF", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"gbk decodes as gb18030", "\x81\x30\x81\x30", "text/plain; charset=gbk", "\xC2\x80"},
        {"euc-kr decodes as windows-949", "\x81\x41", "text/plain; charset=euc-kr", "\xEA\xB0\x82"},
        {"KOI8-R", "\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
        {"KOI8-U is KOI8-RU", "\xAE", "text/plain; charset=koi8-u", "\xD1\x9E"},
        {"ISO-8859-16", "\xA4\xAA", "text/plain; charset=iso-8859-16", "\xE2\x82\xAC\xC8\x98"},
        {"windows-874", "\xA1", "text/plain; charset=tis-620", "\xE0\xB8\x81"},
        {"an unmapped byte of a single-byte code page is U+FFFD", "a\xDB", "text/plain; charset=windows-874",
         "a\xEF\xBF\xBD"},
        {"unknown label: UTF-8", "\xC3\xA9", "text/plain; charset=utf-32", "\xC3\xA9"},
        {"header not a media type: UTF-8", "\xC3\xA9", "charset=latin1", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing std::string values includes any NUL bytes, so the control-byte row checks its
        // full length.
        EXPECT_EQ(decode_body(c.body, c.content_type), c.expected);
    }
}

}  // namespace
}  // namespace quorvex::net
