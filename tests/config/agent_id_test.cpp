/*
 * Tests how agent names are parsed and shown. AgentId::parse trims Unicode white space,
 * lower-cases, and accepts only letters, digits, '-' and '_'. It returns either the normalised id
 * or one error with no causes, whose text shows the input exactly as passed, quoted and escaped.
 * The display, debug, equality and hash forms of an id all follow its normalised string, and
 * Config::agent_names joins the configured names in list order.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// The {} receives the name already quoted and escaped by the caller, so this text never adds
// quotes itself.
constexpr std::string_view kCharMessage =
    "agent name {} must contain only letters, digits, '-' or '_' (it appears in a URL)";

// Builds the expected refusal, e.g. char_message("\"a/b\"") gives agent name "a/b" must contain
// only letters, .... fmt::runtime lets the format text be passed as a variable instead of being
// checked at compile time.
std::string char_message(std::string_view shown) { return fmt::format(fmt::runtime(kCharMessage), shown); }

TEST(AgentIdTest, ParseNormalizesOrNamesTheInputAsGiven) {
    struct Case {
        std::string_view name;
        std::string input;
        std::string expected;  // the name, or the whole error text
        bool ok;
    };
    // Errors quote the raw input before trimming, so " My Agent " keeps its blanks and a tab shows
    // as \t. Non-ASCII letters such as é and İ are refused rather than lower-cased.
    const Case cases[] = {
        {"blanks trimmed", " Planner ", "planner", true},
        {"capitals lowered", "PLANNER", "planner", true},
        {"allowed punctuation", "a_b-9", "a_b-9", true},
        {"unicode white space trimmed", "\u3000planner\u00a0\u2028", "planner", true},
        {"empty", "", "agent name must not be empty", false},
        {"only blanks", "   ", "agent name must not be empty", false},
        {"only unicode blanks", "\u2003\u0085", "agent name must not be empty", false},
        {"inner blank", "my agent", char_message("\"my agent\""), false},
        {"shown exactly as passed", " My Agent ", char_message("\" My Agent \""), false},
        {"dot", "agent.1", char_message("\"agent.1\""), false},
        {"slash", "a/b", char_message("\"a/b\""), false},
        {"colon", "agent:1", char_message("\"agent:1\""), false},
        {"non-ASCII letter", "\u00e9", char_message("\"\u00e9\""), false},
        {"dotted capital I", "\u0130", char_message("\"\u0130\""), false},
        {"tab escaped", "a\tb", char_message("\"a\\tb\""), false},
        {"quote escaped", "a\"b", char_message("\"a\\\"b\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = AgentId::parse(c.input);
        // Stops this case before id-> or id.error() is read from the wrong side of the result.
        ASSERT_EQ(static_cast<bool>(id), c.ok);
        if (c.ok) {
            EXPECT_EQ(id->str(), c.expected);
        } else {
            EXPECT_EQ(id.error().text(), c.expected);
            EXPECT_TRUE(id.error().causes().empty());
        }
    }
}

TEST(AgentIdTest, DisplayAndDebugForms) {
    auto id = AgentId::parse("Planner");
    ASSERT_TRUE(id);
    EXPECT_EQ(fmt::format("{}", *id), "planner");
    EXPECT_EQ(id->debug(), "AgentId(\"planner\")");
    EXPECT_EQ(*id, *AgentId::parse(" planner"));
    // The hash must match the hash of the normalised string, so "Planner" and " planner" fall into
    // the same bucket.
    EXPECT_EQ(std::hash<AgentId>{}(*id), std::hash<std::string>{}("planner"));
}

TEST(AgentIdTest, AgentNamesKeepListOrder) {
    Config config;
    EXPECT_EQ(config.agent_names(), "");
    for (const char* n : {"reviewer", "planner"})
        config.agents.push_back(AgentConfig{*AgentId::parse(n), "1:x", std::nullopt, std::nullopt, std::nullopt});
    // Names keep insertion order rather than sorted order: reviewer comes before planner.
    EXPECT_EQ(config.agent_names(), "reviewer, planner");
}

}  // namespace
}  // namespace quorvex
