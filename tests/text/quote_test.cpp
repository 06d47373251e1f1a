#include "text/quote.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(QuoteTest, QuotedForm) {
    struct Case {
        std::string_view name;
        std::string input;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "planner", "\"planner\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short escapes", "\t\r\n", "\"\\t\\r\\n\""},
        {"NUL", std::string("a\0b", 3), "\"a\\0b\""},
        {"other control", "\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"C1 control", "\u0085", "\"\\u{85}\""},
        {"space kept", "my agent", "\"my agent\""},
        {"non-space blanks", "\u00a0\u2003\u3000", "\"\\u{a0}\\u{2003}\\u{3000}\""},
        {"line and paragraph separators", "\u2028\u2029", "\"\\u{2028}\\u{2029}\""},
        {"format characters", "\u00ad\u200d\ufeff", "\"\\u{ad}\\u{200d}\\u{feff}\""},
        {"private use", "\ue000", "\"\\u{e000}\""},
        {"unassigned", "\u0378", "\"\\u{378}\""},
        {"letters and emoji kept", "\u00e9\u0130\u4e2d\U0001F600", "\"\u00e9\u0130\u4e2d\U0001F600\""},
        {"leading combining mark", "\u0301a", "\"\\u{301}a\""},
        {"later combining mark", "e\u0301", "\"e\\u{301}\""},
        {"ill-formed byte", "a\xffz", "\"a\ufffdz\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quorvex::quoted(c.input), c.quoted);
    }
}

}  // namespace
}  // namespace quorvex
