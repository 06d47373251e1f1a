/*
 * Tests read_config_file, which reads a TOML agents file into a Config. A file that cannot be read
 * gives a chain under "reading config file <path>". A TOML syntax or type error comes under
 * "parsing config file <path>", with the parser's line and column. An entry whose name breaks the
 * AgentId rule comes under "in config file <path>". Unknown keys and tables are ignored. Names and
 * primary are normalised through AgentId, while token, model and description are kept exactly as
 * written. Only a regular file of at most one megabyte is read.
 */
#include "config/config_file.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "support/config_fixture.hpp"
#include "support/fifo.hpp"

namespace quorvex {
namespace {

using ConfigFileTest = testing::ConfigFixture;

TEST_F(ConfigFileTest, ReadsAgentsAndServerSettings) {
    // The title, [logging], colour and display_name keys are ignored. Name and primary are trimmed
    // and lower-cased, but the token keeps its blanks. An empty model stays "", which differs from
    // an absent one. An idle_shutdown_secs of 0 is kept as 0 rather than treated as unset.
    write("agents.toml", R"(
title = "ignored"
[logging]
colour = true

[server]
http_addr = "0.0.0.0:9000"
primary = " REVIEWER "
idle_shutdown_secs = 0
colour = "ignored"

[[agents]]
name = "Planner"
token = " 123:abc "
display_name = "ignored"

[[agents]]
name = "reviewer"
token = "456:def"
model = ""
description = "checks code"
)");
    auto config = read_config_file("agents.toml");
    ASSERT_TRUE(config) << config.error().report();
    ASSERT_EQ(config->agents.size(), 2u);
    const auto& planner = config->agents[0];
    EXPECT_EQ(planner.name.str(), "planner");
    EXPECT_EQ(planner.token, " 123:abc ");
    // display_name is taken from the normalised name, not from the file's display_name key.
    EXPECT_EQ(planner.display_name, "planner");
    EXPECT_EQ(planner.model, std::nullopt);
    EXPECT_EQ(planner.description, std::nullopt);
    const auto& reviewer = config->agents[1];
    EXPECT_EQ(reviewer.model, "");
    EXPECT_EQ(reviewer.description, "checks code");
    EXPECT_EQ(config->http_addr, "0.0.0.0:9000");
    ASSERT_TRUE(config->primary);
    EXPECT_EQ(config->primary->str(), "reviewer");
    EXPECT_EQ(config->idle_shutdown_secs, 0u);
}

TEST_F(ConfigFileTest, EmptyOrServerOnlyFilesHaveNoAgents) {
    // An empty file, a server table alone and an explicit empty array all give no agents and no
    // primary. Whether that is acceptable is decided later, at load.
    for (std::string_view text : {"", "[server]\nhttp_addr = \"127.0.0.1:1\"\n", "agents = []\n"}) {
        SCOPED_TRACE(text);
        write("agents.toml", text);
        auto config = read_config_file("agents.toml");
        ASSERT_TRUE(config) << config.error().report();
        EXPECT_TRUE(config->agents.empty());
        EXPECT_FALSE(config->primary);
    }
}

TEST_F(ConfigFileTest, InlineTablesCountAsEntries) {
    // Inline tables in an agents array count the same as [[agents]] blocks and keep their order.
    write("agents.toml", "agents = [ { name = \"a\", token = \"1:x\" }, { name = \"b\", token = \"2:y\" } ]\n");
    auto config = read_config_file("agents.toml");
    ASSERT_TRUE(config) << config.error().report();
    EXPECT_EQ(config->agent_names(), "a, b");
}

TEST_F(ConfigFileTest, ErrorsNameTheFileAndTheProblem) {
    struct Case {
        std::string_view name;
        std::string text;
        std::vector<std::string> chain;
    };
    const std::string parsing = "parsing config file agents.toml";
    const std::string in_file = "in config file agents.toml";
    // A type error is reported at its own position even when required fields are also missing. A
    // key given twice is a syntax error. A bad primary name carries no file context and is a
    // single entry. Entry names are checked before the primary, so a file with both problems
    // reports the entry.
    const Case cases[] = {
        {"missing token",
         "[[agents]]\nname = \"a\"\n",
         {parsing, "TOML parse error at line 1, column 1: missing field `token`"}},
        {"missing name",
         "[[agents]]\ntoken = \"1:x\"\n",
         {parsing, "TOML parse error at line 1, column 1: missing field `name`"}},
        {"number for name",
         "[[agents]]\nname = 5\ntoken = \"1:x\"\n",
         {parsing, "TOML parse error at line 2, column 8: invalid type: integer `5`, expected a string"}},
        {"negative idle",
         "[server]\nidle_shutdown_secs = -1\n",
         {parsing, "TOML parse error at line 2, column 22: invalid value: integer `-1`, expected u64"}},
        {"string idle",
         "[server]\nidle_shutdown_secs = \"600\"\n",
         {parsing, "TOML parse error at line 2, column 22: invalid type: string, expected u64"}},
        {"float idle",
         "[server]\nidle_shutdown_secs = 1.5\n",
         {parsing, "TOML parse error at line 2, column 22: invalid type: floating point `1.5`, expected u64"}},
        {"single table for agents",
         "[agents]\nname = \"a\"\n",
         {parsing, "TOML parse error at line 1, column 1: invalid type: map, expected a sequence"}},
        {"server not a table",
         "server = true\n",
         {parsing, "TOML parse error at line 1, column 10: invalid type: boolean `true`, expected struct FileServer"}},
        {"entry not a table",
         "agents = [\"a\"]\n",
         {parsing, "TOML parse error at line 1, column 11: invalid type: string, expected struct FileAgent"}},
        {"a wrong type is named before a missing field",
         "[[agents]]\ndescription = 1\n",
         {parsing, "TOML parse error at line 2, column 15: invalid type: integer `1`, expected a string"}},
        {"model not a string",
         "[[agents]]\nname = \"a\"\ntoken = \"1:x\"\nmodel = [1]\n",
         {parsing, "TOML parse error at line 4, column 9: invalid type: sequence, expected a string"}},
        {"key given twice",
         "[[agents]]\nname = \"a\"\nname = \"b\"\ntoken = \"1:x\"\n",
         {parsing, "TOML parse error at line 3, column 8: Error while parsing key-value pair: cannot redefine existing "
                   "string 'name'"}},
        {"bad entry name",
         "[[agents]]\nname = \"Bad Name\"\ntoken = \"1:x\"\n",
         {in_file, "agent name \"Bad Name\" must contain only letters, digits, '-' or '_' (it appears in a URL)"}},
        {"empty entry name", "[[agents]]\nname = \" \"\ntoken = \"1:x\"\n", {in_file, "agent name must not be empty"}},
        {"bad primary",
         "[server]\nprimary = \"no way\"\n",
         {"agent name \"no way\" must contain only letters, digits, '-' or '_' (it appears in a URL)"}},
        {"bad entry reported before bad primary",
         "[server]\nprimary = \"no way\"\n[[agents]]\nname = \"x y\"\ntoken = \"1:x\"\n",
         {in_file, "agent name \"x y\" must contain only letters, digits, '-' or '_' (it appears in a URL)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("agents.toml", c.text);
        auto config = read_config_file("agents.toml");
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().chain(), c.chain);
    }
}

// A token written without quotes must not come back in the message.
TEST_F(ConfigFileTest, SyntaxErrorsNeverQuoteTheLine) {
    // Each of the four lines breaks TOML in a different way: a bare value, an unterminated string,
    // a bare value starting with a letter, and a value that starts like a boolean.
    const std::string secret = "123456:AAsecretSECRETsecret";
    for (const std::string& line :
         {"token = " + secret, "token = \"" + secret, "token = " + secret.substr(6), "token = tru" + secret}) {
        SCOPED_TRACE(line);
        write("agents.toml", "[[agents]]\nname = \"a\"\n" + line + "\n");
        auto config = read_config_file("agents.toml");
        ASSERT_FALSE(config);
        // The cause must give the position without quoting the source excerpt, so no piece of the
        // token and no line break can appear.
        ASSERT_EQ(config.error().chain().size(), 2u);
        EXPECT_EQ(config.error().text(), "parsing config file agents.toml");
        const std::string& cause = config.error().chain()[1];
        EXPECT_TRUE(cause.starts_with("TOML parse error at line 3, column ")) << cause;
        EXPECT_EQ(cause.find("AA"), std::string::npos) << cause;
        EXPECT_EQ(cause.find("secret"), std::string::npos) << cause;
        EXPECT_EQ(cause.find('\n'), std::string::npos) << cause;
    }
}

TEST_F(ConfigFileTest, ReadingFailsBeforeParsing) {
    struct Case {
        std::string_view name;
        std::optional<std::string> bytes;  // none: no file at all
        std::string cause;
    };
    // The missing case reports the OS error text. Both byte strings fail whole-file UTF-8 decoding
    // before the TOML parser sees them.
    const Case cases[] = {
        {"missing", std::nullopt, "No such file or directory (os error 2)"},
        {"UTF-16", std::string("\xff\xfe[\0s\0", 6), "stream did not contain valid UTF-8"},
        {"Latin-1", std::string("name = \"caf\xe9\"\n"), "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file so the missing case really has no file; removing a path
        // that does not exist is not an error.
        std::filesystem::remove("agents.toml");
        if (c.bytes) write("agents.toml", *c.bytes);
        auto config = read_config_file("agents.toml");
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().chain(), (std::vector<std::string>{"reading config file agents.toml", c.cause}));
    }
}

// Only a regular file is read, and only up to a megabyte: a FIFO must not stop the
// start (or a hub's reload) waiting for a writer, nor a device be read without end.
TEST_F(ConfigFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
    // The limit is 1 << 20 = 1048576 bytes. The comment line is "# " (2 bytes) plus 1048573 x's
    // plus "\n" (1 byte), exactly 1048576 bytes. One more line feed makes it one over the limit.
    const std::size_t limit = std::size_t{1} << 20;
    const std::string comment_line = "# " + std::string(limit - 3, 'x') + "\n";  // exactly the limit
    struct Case {
        std::string_view name;
        std::function<void()> make;
        std::optional<std::string> cause;  // none: the file reads
    };
    // Declared before the cases so their lambdas can capture it by reference. It lives until
    // reset, so the FIFO exists while the file is read.
    std::optional<testing::ReleasingFifo> fifo;
    const Case cases[] = {
        {"a FIFO with no writer", [&] { fifo.emplace("agents.toml"); }, "it is not a regular file"},
        {"a device without end", [] { std::filesystem::create_symlink("/dev/zero", "agents.toml"); },
         "it is not a regular file"},
        {"a directory", [] { std::filesystem::create_directory("agents.toml"); }, "Is a directory (os error 21)"},
        {"one byte over the limit", [&] { write("agents.toml", comment_line + "\n"); },
         "it is larger than 1048576 bytes"},
        {"exactly the limit", [&] { write("agents.toml", comment_line); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous FIFO holder first. remove_all then clears a directory a case may have
        // left.
        fifo.reset();
        std::filesystem::remove_all("agents.toml");
        c.make();
        auto config = read_config_file("agents.toml");
        if (!c.cause) {
            EXPECT_TRUE(config) << config.error().report();
            continue;
        }
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().chain(), (std::vector<std::string>{"reading config file agents.toml", *c.cause}));
    }
}

}  // namespace
}  // namespace quorvex
