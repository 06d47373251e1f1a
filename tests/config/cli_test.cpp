/*
 * Tests the command-line parser and the text it relies on. parse_args returns one of three things:
 * a Cli holding an optional config path and one RunMode, a ShowText for help or version, or an
 * error chain. Flags are read left to right, so a later mode flag replaces an earlier one, values
 * meant for a mode that is not chosen are dropped, and TELEGRAM_MCP_HTTP_ADDR supplies a hub
 * address only when no mode flag or agent is given. The fixture unsets that variable so the host
 * environment cannot change the mode. The file also checks the shape of USAGE and the unsigned
 * decimal parser behind --idle-shutdown.
 */
#include "config/cli.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "support/env.hpp"
#include "text/quote.hpp"
#include "text/unsigned_decimal.hpp"

namespace quorvex {
namespace {

using Args = std::vector<std::string>;

class ParseArgsTest : public ::testing::Test {
protected:
    // Unsets the variable for each test, so a value in the host environment cannot turn an empty
    // command line into hub mode.
    testing::ScopedEnv env_{{{"TELEGRAM_MCP_HTTP_ADDR", std::nullopt}}};
};

// Either records a non-fatal failure and returns a plain stdio Cli so the case loop goes on
// reporting later cases, or returns the parsed Cli.
Cli parse_cli(const Args& args) {
    auto parsed = parse_args(args);
    if (!parsed) {
        ADD_FAILURE() << parsed.error().report();
        return Cli{std::nullopt, RunMode::Stdio{}};
    }
    // A successful parse may still be help or version text; only a Cli carries a mode.
    const auto* cli = std::get_if<Cli>(&*parsed);
    if (!cli) {
        ADD_FAILURE() << "help or version instead of a command line";
        return Cli{std::nullopt, RunMode::Stdio{}};
    }
    return *cli;
}

using Connect = RunMode::Bridge::Connect;
using Autostart = RunMode::Bridge::Autostart;

TEST_F(ParseArgsTest, ChoosesTheMode) {
    struct Case {
        std::string_view name;
        Args args;
        RunMode mode;
    };
    const Case cases[] = {
        {"nothing", {}, RunMode::Stdio{}},
        {"agent alone", {"--agent", "planner"}, RunMode::Bridge{Autostart{}, "planner"}},
        {"connect then agent",
         {"--connect", "http://h/mcp", "--agent", "planner"},
         RunMode::Bridge{Connect{"http://h/mcp"}, "planner"}},
        {"agent then connect",
         {"--agent", "planner", "--connect", "http://h/mcp"},
         RunMode::Bridge{Connect{"http://h/mcp"}, "planner"}},
        {"connect alone", {"--connect", "u"}, RunMode::Bridge{Connect{"u"}, std::nullopt}},
        {"hub default", {"--hub"}, RunMode::Hub{std::nullopt, "127.0.0.1:8787"}},
        {"hub with idle", {"--hub", "--idle-shutdown", "300"}, RunMode::Hub{300, "127.0.0.1:8787"}},
        {"hub with address", {"--hub", "0.0.0.0:9000"}, RunMode::Hub{std::nullopt, "0.0.0.0:9000"}},
        {"hub with empty address", {"--hub", ""}, RunMode::Hub{std::nullopt, ""}},
        {"idle before hub", {"--idle-shutdown", "+30", "--hub"}, RunMode::Hub{30, "127.0.0.1:8787"}},
        {"later mode wins", {"--connect", "a", "--hub"}, RunMode::Hub{std::nullopt, "127.0.0.1:8787"}},
        {"doctor then hub", {"--doctor", "--hub"}, RunMode::Hub{std::nullopt, "127.0.0.1:8787"}},
        {"hub then doctor", {"--hub", "--doctor"}, RunMode::Doctor{}},
        {"check", {"--check"}, RunMode::Doctor{}},
        {"agent takes a dash value", {"--agent", "--doctor"}, RunMode::Bridge{Autostart{}, "--doctor"}},
        {"add agent",
         {"--add-agent", "reviewer", "--token", "1:x", "--model", "m"},
         RunMode::AddAgent{"reviewer", "1:x", "m", std::nullopt}},
        {"token first",
         {"--token", "1:x", "--description", "", "--add-agent", "Reviewer"},
         RunMode::AddAgent{"Reviewer", "1:x", std::nullopt, ""}},
        {"second add agent wins",
         {"--add-agent", "a", "--add-agent", "b", "--token", "t"},
         RunMode::AddAgent{"b", "t", std::nullopt, std::nullopt}},
        {"unused values dropped",
         {"--token", "t", "--model", "m", "--hub", "--agent", "x"},
         RunMode::Hub{std::nullopt, "127.0.0.1:8787"}},
        {"idle dropped for bridge",
         {"--idle-shutdown", "5", "--connect", "u"},
         RunMode::Bridge{Connect{"u"}, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_cli(c.args).mode, c.mode);
    }
}

TEST_F(ParseArgsTest, ConfigPathKeepsTheLastValue) {
    // --config may repeat, and the last value wins. Without it the path stays unset, so the loader
    // does its own search.
    EXPECT_EQ(parse_cli({"--config", "a.toml", "--config", "b.toml"}).config, std::filesystem::path("b.toml"));
    EXPECT_EQ(parse_cli({}).config, std::nullopt);
}

TEST_F(ParseArgsTest, HttpAddrVariableImpliesHubOnlyWithoutAgentOrMode) {
    ::setenv("TELEGRAM_MCP_HTTP_ADDR", "0.0.0.0:9000", 1);
    EXPECT_EQ(parse_cli({}).mode, RunMode(RunMode::Hub{std::nullopt, "0.0.0.0:9000"}));
    EXPECT_EQ(parse_cli({"--idle-shutdown", "60"}).mode, RunMode(RunMode::Hub{60, "0.0.0.0:9000"}));
    EXPECT_EQ(parse_cli({"--agent", "planner"}).mode, RunMode(RunMode::Bridge{Autostart{}, "planner"}));
    EXPECT_EQ(parse_cli({"--doctor"}).mode, RunMode(RunMode::Doctor{}));
    ::setenv("TELEGRAM_MCP_HTTP_ADDR", "", 1);
    // An empty value still counts as set and gives a hub with an empty address, unlike an unset
    // variable.
    EXPECT_EQ(parse_cli({}).mode, RunMode(RunMode::Hub{std::nullopt, ""}));
    ::setenv("TELEGRAM_MCP_HTTP_ADDR", "\xff", 1);  // not valid Unicode: unset
    EXPECT_EQ(parse_cli({}).mode, RunMode(RunMode::Stdio{}));
}

// Help and version act where they are met: arguments after them are never checked, so "-h --bogus"
// shows usage and the first of --version and --help decides. An unknown argument before them still
// fails, as Errors shows.
TEST_F(ParseArgsTest, HelpAndVersionActAtOnce) {
    struct Case {
        Args args;
        std::string_view text;
    };
    const Case cases[] = {
        {{"--help"}, USAGE},
        {{"-h", "--bogus"}, USAGE},
        {{"--hub", "--help", "--agent"}, USAGE},
        {{"-V"}, "quorvex 0.5.0\n"},
        {{"--version", "--help"}, "quorvex 0.5.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto parsed = parse_args(c.args);
        ASSERT_TRUE(parsed);
        const auto* show = std::get_if<ShowText>(&*parsed);
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->text, c.text);
    }
}

TEST_F(ParseArgsTest, Errors) {
    const std::string usage(USAGE);
    struct Case {
        Args args;
        std::vector<std::string> chain;
    };
    // Missing values give a single-entry chain. A bad --idle-shutdown value wraps the parse_u64
    // error as a cause. Unknown arguments add a blank line and the full usage. --agent=planner is
    // never split at '='. After --hub, "-5" is not taken as an address and is reported itself.
    // --add-agent without --token fails only once all arguments are read.
    const Case cases[] = {
        {{"--agent"}, {"--agent needs a name"}},
        {{"--token"}, {"--token needs a value"}},
        {{"--model"}, {"--model needs a value"}},
        {{"--description"}, {"--description needs a value"}},
        {{"--config"}, {"--config needs a path"}},
        {{"--connect"}, {"--connect needs a URL"}},
        {{"--add-agent"}, {"--add-agent needs a NAME"}},
        {{"--idle-shutdown"}, {"--idle-shutdown needs a number of seconds"}},
        {{"--add-agent", "reviewer"}, {"--add-agent also needs --token TOKEN"}},
        {{"--idle-shutdown", "abc"},
         {"--idle-shutdown \"abc\" is not a number of seconds", "invalid digit found in string"}},
        {{"--idle-shutdown", "-1"},
         {"--idle-shutdown \"-1\" is not a number of seconds", "invalid digit found in string"}},
        {{"--idle-shutdown", "18446744073709551616"},
         {"--idle-shutdown \"18446744073709551616\" is not a number of seconds",
          "number too large to fit in target type"}},
        {{"--idle-shutdown", ""},
         {"--idle-shutdown \"\" is not a number of seconds", "cannot parse integer from empty string"}},
        {{"--bogus"}, {"unrecognised argument \"--bogus\"\n\n" + usage}},
        {{"--bogus", "--help"}, {"unrecognised argument \"--bogus\"\n\n" + usage}},
        {{"--agent=planner"}, {"unrecognised argument \"--agent=planner\"\n\n" + usage}},
        {{"-v"}, {"unrecognised argument \"-v\"\n\n" + usage}},
        {{"planner"}, {"unrecognised argument \"planner\"\n\n" + usage}},
        {{"--hub", "-5"}, {"unrecognised argument \"-5\"\n\n" + usage}},
        {{"a\tb"}, {"unrecognised argument \"a\\tb\"\n\n" + usage}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto parsed = parse_args(c.args);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().chain(), c.chain);
    }
}

TEST(UsageTest, SixtyFourLinesEachEndedByALineFeed) {
    // The usage text has 64 line feeds, and the ends_with check below proves the last line also
    // ends with one.
    EXPECT_EQ(std::count(USAGE.begin(), USAGE.end(), '\n'), 64);
    EXPECT_TRUE(USAGE.starts_with("quorvex \u2014 an MCP server exposing Telegram to LLM agents\n\nUSAGE:\n"));
    EXPECT_TRUE(USAGE.ends_with("    TELEGRAM_MCP_HTTP_ADDR     implies --hub at this address\n"));
}

// The help is one literal; it must still name the file --add-agent writes.
TEST(UsageTest, NamesTheConfigurationFileAddAgentWrites) {
    // Builds the expected phrase from CONFIG_FILE_NAME, so renaming the file without updating the
    // help text fails here.
    EXPECT_NE(USAGE.find(std::string("this writes ") + std::string(config::CONFIG_FILE_NAME)), std::string_view::npos);
}

TEST(IntegerTest, ParsesUnsignedDecimal) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> value;
        std::string_view error;
    };
    // parse_u64 accepts one leading '+', leading zeros and the full 64-bit range. It rejects an
    // empty string, a lone sign, '-', blanks and fractions. Scanning is left to right, so
    // "99999999999999999999x" overflows before reaching the x and reports "too large", while
    // "1x999..." hits the invalid digit first.
    const Case cases[] = {
        {"0", 0, ""},
        {"+30", 30, ""},
        {"007", 7, ""},
        {"18446744073709551615", 18446744073709551615u, ""},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"++1", std::nullopt, "invalid digit found in string"},
        {"-1", std::nullopt, "invalid digit found in string"},
        {" 1", std::nullopt, "invalid digit found in string"},
        {"1.5", std::nullopt, "invalid digit found in string"},
        {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
        {"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
        {"1x99999999999999999999", std::nullopt, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto n = parse_u64(c.text);
        if (c.value) {
            // Shows the parser's message if a valid number is refused.
            ASSERT_TRUE(n) << n.error().text();
            EXPECT_EQ(*n, *c.value);
        } else {
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().chain(), std::vector<std::string>{std::string(c.error)});
        }
    }
}

}  // namespace
}  // namespace quorvex
