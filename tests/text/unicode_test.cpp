/*
 * Tests the unicode helpers with table-driven byte strings: trimming, UTF-8 checking and repair,
 * code-point counting and prefixes, ASCII lowercasing and ASCII detection.
 */
#include "text/unicode.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(UnicodeTest, TrimRemovesWhiteSpaceOnly) {
    struct Case {
        std::string input;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
        {"  a b  ", "a b"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
        {"\xff ", "\xff"},
    };
    for (const auto& c : cases) {
        // Labels any failure in this iteration with the input that caused it.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(unicode::trim(c.input), c.trimmed);
    }
}

TEST(UnicodeTest, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},          {"ascii", true},         {"\u00e9\u4e2d\U0010FFFF", true}, {"\xc3", false},
        {"\xc0\xaf", false}, {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false},          {"\xf4\x90\x80\x80", false},
        {"\xff\xfe", false}, {"a\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(unicode::is_valid_utf8(c.bytes), c.valid);
    }
    // The stray 0xff byte and the truncated trailing 0xc3 each become one U+FFFD.
    EXPECT_EQ(unicode::to_valid_utf8("a\xffz\xc3"), "a\ufffdz\ufffd");
}

TEST(UnicodeTest, CountsCodePointsNotBytes) {
    EXPECT_EQ(unicode::count_code_points("a\u00e9\U0001F600"), 3u);
    // Two code points are 'a' (one byte) plus U+00E9 (two bytes), so the prefix is 3 bytes.
    EXPECT_EQ(unicode::prefix_bytes("a\u00e9\U0001F600", 2), 3u);
    // Asking for more code points than exist yields the whole length.
    EXPECT_EQ(unicode::prefix_bytes("ab", 7), 2u);
    EXPECT_EQ(unicode::ascii_lowercase("AbC\u00c9"), "abc\u00c9");
}

TEST(UnicodeTest, AsciiIsEveryByteBelow0x80) {
    using namespace std::string_literals;
    EXPECT_TRUE(unicode::is_ascii(""));
    // The s suffix keeps the embedded NUL in the string; without it the literal would end there.
    EXPECT_TRUE(unicode::is_ascii("quorvex 0.5.0\t\x7f\0"s));
    EXPECT_FALSE(unicode::is_ascii("caf\u00e9"));
    EXPECT_FALSE(unicode::is_ascii("a\x80"));
    EXPECT_FALSE(unicode::is_ascii("\xff"));
}

}  // namespace
}  // namespace quorvex
