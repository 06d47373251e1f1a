/*
 * Table tests for three text helpers: extract_mentions, find_profile_payload and split_text. Each
 * test loops over named cases under SCOPED_TRACE, so a failure names its row. split_text is judged
 * in four ways: the code-point length of each chunk, exact rebuilding of the text by
 * concatenation, how the second chunk starts, and the UTF-8 validity of every chunk.
 */
#include "telegram/model/text_conventions.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "text/unicode.hpp"

namespace quorvex::telegram {
namespace {

// The rows pin down these rules. An @ right after a name character is not a mention (e-mail,
// "@ann@bob"). A name ends at the first character that is not a letter, digit or underscore, with
// letters and digits of any script counting. Duplicates are dropped ignoring ASCII case only,
// keeping the first spelling in order of first appearance. An @ followed by a space, by nothing,
// or by another @ starts no name itself.
TEST(ExtractMentionsTest, Table) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {"same name in three cases", "@bob then @Bob and @BOB", {"bob"}},
        {"e-mail address", "write to ann@example.org", {}},
        {"in parentheses before a comma", "(@ann), hello", {"ann"}},
        {"possessive", "@ann's idea", {"ann"}},
        {"full stop and more letters", "@ann.smith", {"ann"}},
        {"hyphen and more letters", "@ann-marie", {"ann"}},
        {"underscore and digits", "hi @_x1!", {"_x1"}},
        {"letters beyond ASCII", "@Zo\u00eb here", {"Zo\u00eb"}},
        {"ASCII case only", "@Ann @ann @\u00c1nn", {"Ann", "\u00c1nn"}},
        {"at sign right after a name", "@ann@bob", {"ann"}},
        {"two at signs", "@@bob", {"bob"}},
        {"at sign at the end", "hello @", {}},
        {"at sign before a space", "@ bob", {}},
        {"order of first appearance", "@zed @amy @zed", {"zed", "amy"}},
        {"digits of another script", "@\u0661\u0662", {"\u0661\u0662"}},
        {"no text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_mentions(c.text), c.mentions);
    }
}

// The marker counts only at the very start of a line, after LF or CRLF, and only when exactly a
// space follows it. The payload is the rest of that line with surrounding white space trimmed, and
// the first marker line wins. A marker with nothing after it yields an empty payload, which
// differs from nullopt.
TEST(FindProfilePayloadTest, Table) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::optional<std::string_view> payload;
    };
    const Case cases[] = {
        {"second line with CRLF", "\xF0\x9F\xA4\x96 Ann joined\r\n[[AGENT_PROFILE]] {\"name\":\"Ann\"}\r\nbye",
         R"({"name":"Ann"})"},
        {"first line", "[[AGENT_PROFILE]] {}", "{}"},
        {"white space trimmed", "[[AGENT_PROFILE]]   {\"a\":1} \t", R"({"a":1})"},
        {"marker only", "[[AGENT_PROFILE]] ", ""},
        {"leading space", " [[AGENT_PROFILE]] {}", std::nullopt},
        {"no space after the marker", "[[AGENT_PROFILE]]{}", std::nullopt},
        {"tab after the marker", "[[AGENT_PROFILE]]\t{}", std::nullopt},
        {"first of two lines", "[[AGENT_PROFILE]] one\n[[AGENT_PROFILE]] two", "one"},
        {"marker inside a line", "see [[AGENT_PROFILE]] {}", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_profile_payload(c.text), c.payload);
    }
}

// Concatenation through append: GCC 12 misreports operator+ chains of long strings.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) out.append(part);
    return out;
}

// Lengths are counted in code points because split_text limits chunks by characters, not bytes.
// e4000 is 8000 bytes but 4000 characters.
std::vector<std::size_t> char_lengths(const std::vector<std::string>& chunks) {
    std::vector<std::size_t> lengths;
    for (const auto& chunk : chunks) lengths.push_back(unicode::count_code_points(chunk));
    return lengths;
}

// The rows show a limit of 4000 characters per chunk. A cut is made after a line feed when the
// line fits; otherwise a line is hard-cut at 4000. For example, 3000 'a' plus LF is a chunk of
// 3001, then 2000 'b'. For 4000 é followed by "\nmore", the line feed cannot fit, so it opens the
// second chunk of 5.
TEST(SplitTextTest, Table) {
    const std::string a3000(3000, 'a');
    const std::string e4000 = [] {
        std::string s;
        for (int i = 0; i < 4000; ++i) s += "\u00e9";  // two bytes each: cuts must count characters
        return s;
    }();
    struct Case {
        std::string_view name;
        std::string text;
        std::vector<std::size_t> lengths;
        std::string first_of_second;  // first byte(s) the second chunk starts with, when any
    };
    // Empty text yields one empty chunk, not an empty vector.
    const Case cases[] = {
        {"empty text", "", {0}, ""},
        {"4000 characters on one line", e4000, {4000}, ""},
        {"4001 without line feed", join({e4000, "x"}), {4000, 1}, "x"},
        {"lines of 3000 and 2000", join({a3000, "\n", std::string(2000, 'b')}), {3001, 2000}, "b"},
        {"exactly 4000 then a line feed", join({e4000, "\nmore"}), {4000, 5}, "\n"},
        {"9000 without line feed", std::string(9000, 'z'), {4000, 4000, 1000}, "z"},
        {"8000 then a line feed", join({std::string(8000, 'z'), "\nnext"}), {4000, 4000, 5}, "z"},
        {"CRLF stays with its line",
         join({std::string(2999, 'a'), "\r\n", std::string(2000, 'b'), "\r\n"}),
         {3001, 2002},
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunks = split_text(c.text);
        EXPECT_EQ(char_lengths(chunks), c.lengths);
        // Concatenating the chunks must give back the input exactly, so no character is lost or
        // duplicated at a cut.
        EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), std::string()), c.text);
        if (chunks.size() > 1) {
            EXPECT_TRUE(chunks[1].starts_with(c.first_of_second));
        }
        // With two-byte é characters, a byte-based cut would split a character. Valid UTF-8 in
        // every chunk shows that cuts fall between characters.
        for (const auto& chunk : chunks) EXPECT_TRUE(unicode::is_valid_utf8(chunk));
    }
    // The 8000-character line's line feed opens the third chunk.
    EXPECT_EQ(split_text(join({std::string(8000, 'z'), "\nnext"}))[2], "\nnext");
    // CRLF endings: the first chunk ends with its line's whole ending.
    EXPECT_TRUE(split_text(join({std::string(2999, 'a'), "\r\n", std::string(2000, 'b')}))[0].ends_with("a\r\n"));
}

}  // namespace
}  // namespace quorvex::telegram
