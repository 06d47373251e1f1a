/*
 * Tests build an Error from its innermost message and wrap outer context around it. They then
 * check the multi-line report, the outermost text, the joined form and a numeric kind that
 * survives wrapping. A last test checks that Result holds either a value or an Error, with
 * Result<void> built from ok().
 */
#include "errors/error.hpp"

#include <gtest/gtest.h>

#include "errors/result.hpp"

namespace quorvex {
namespace {

// Each case lists messages innermost first. The report puts the outermost message first, then
// "Caused by:" with causes indented four spaces. Causes are numbered from 0 only when there are
// two or more, and each further line of a multi-line cause lines up under the cause's text, three
// spaces past the "0: " label.
TEST(ErrorTest, ReportFormCountsAndIndentsCauses) {
    struct Case {
        std::string_view name;
        std::vector<std::string> inner_to_outer;
        std::string report;
    };
    const Case cases[] = {
        {"no cause", {"boom"}, "boom"},
        {"one cause",
         {"invalid digit found in string", "--idle-shutdown \"abc\" is not a number of seconds"},
         "--idle-shutdown \"abc\" is not a number of seconds\n\nCaused by:\n    invalid digit found in string"},
        {"two causes", {"inner", "middle", "outer"}, "outer\n\nCaused by:\n    0: middle\n    1: inner"},
        {"multi-line single cause", {"a\nb", "outer"}, "outer\n\nCaused by:\n    a\n    b"},
        {"multi-line numbered cause", {"x", "a\nb", "outer"}, "outer\n\nCaused by:\n    0: a\n       b\n    1: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error e{c.inner_to_outer.front()};
        // wrap consumes the error by move, so each pass replaces e with a new outer layer; after
        // the loop, text() is the last message in the list.
        for (std::size_t i = 1; i < c.inner_to_outer.size(); ++i) e = std::move(e).wrap(c.inner_to_outer[i]);
        EXPECT_EQ(e.report(), c.report);
        EXPECT_EQ(e.text(), c.inner_to_outer.back());
    }
}

// A kind set before wrapping is still read from the outer error, and joined() puts the outer
// message first, separated from the inner by ": ".
TEST(ErrorTest, KindSurvivesWrapping) {
    Error e = Error{"refused"}.with_kind(7).wrap("calling");
    EXPECT_EQ(e.kind(), 7u);
    EXPECT_EQ(e.joined(), "calling: refused");
}

// An enum kind is stored as its underlying number, so lost reads back as 2. An error never given a
// kind matches the enumerator whose value is 0, but not refused.
TEST(ErrorTest, AnEnumeratedKindIsKeptAsItsNumber) {
    enum class Kind : std::uint32_t { none, refused, lost };
    const Error e = Error{"refused"}.with_kind(Kind::lost).wrap("calling");
    EXPECT_EQ(e.kind(), 2u);
    EXPECT_TRUE(e.has_kind(Kind::lost));
    EXPECT_FALSE(e.has_kind(Kind::refused));
    EXPECT_FALSE(Error{"plain"}.has_kind(Kind::refused));
    EXPECT_TRUE(Error{"plain"}.has_kind(Kind::none));
}

TEST(ResultTest, HoldsValueOrError) {
    Result<int> good = 5;
    Result<int> bad = Error{"no"};
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 5);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "no");
    Result<void> done = ok();
    EXPECT_TRUE(done);
    Result<void> failed = Error{"x"};
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace quorvex
