/*
 * Tests for add_agent, which appends one [[agents]] block to a TOML file, and for the TOML string
 * quoting it uses. The tests cover how the target file is chosen, with an explicit path first,
 * then TELEGRAM_AGENTS_FILE, an agents.toml in the working directory, and the APPDATA or HOME
 * configuration folder, falling back to the working directory. They also cover the checks on name
 * and token, which must leave the file unchanged when they refuse, the permissions given to new
 * files and folders, and the wording of each error. The fixture's set, write, read and root
 * helpers are used throughout, and the last tests check concurrent adds and the order in which
 * checks run.
 */
#include "config/add_agent.hpp"

#include <sys/stat.h>

#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_file.hpp"
#include "config/toml_string.hpp"
#include "support/config_fixture.hpp"
#include "support/fifo.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

using AddAgentTest = testing::ConfigFixture;

// Returns only the permission bits, or 0 when stat fails, so a missing path never compares equal
// to 0600.
unsigned file_mode(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST_F(AddAgentTest, CreatesFolderAndFileReadableByTheOwnerOnly) {
    set("APPDATA", (root() / "appdata").string());
    // The name is lower-cased ("Planner" becomes "planner") and the token is trimmed at both ends
    // before anything is written.
    auto written = add_agent(std::nullopt, "Planner", "  123456:AA...  ", std::nullopt, std::nullopt);
    ASSERT_TRUE(written) << written.error().report();
    const fs::path expected = root() / "appdata/quorvex/agents.toml";
    EXPECT_EQ(*written, expected);
    // Even a brand-new file starts with a line feed, because the appended block always begins with
    // one.
    EXPECT_EQ(read(expected), "\n[[agents]]\nname = \"planner\"\ntoken = \"123456:AA...\"\n");
    EXPECT_EQ(file_mode(expected), 0600u);
    // Each folder created on the way is 0700 and the file itself is 0600.
    EXPECT_EQ(file_mode(root() / "appdata"), 0700u);
    EXPECT_EQ(file_mode(root() / "appdata/quorvex"), 0700u);
}

TEST_F(AddAgentTest, TargetChoice) {
    // An existing agents.toml in the working directory is chosen over the configuration folders;
    // the bot token variable does not affect the choice.
    write("agents.toml", "");
    set("TELEGRAM_BOT_TOKEN", "1:x");  // plays no part here
    auto written = add_agent(std::nullopt, "a", "1:a", std::nullopt, std::nullopt);
    ASSERT_TRUE(written) << written.error().report();
    EXPECT_EQ(*written, fs::path("agents.toml"));

    set("TELEGRAM_AGENTS_FILE", "named.toml");
    // TELEGRAM_AGENTS_FILE overrides the working-directory file, and an explicit path overrides
    // both.
    EXPECT_EQ(*add_agent(std::nullopt, "b", "2:b", std::nullopt, std::nullopt), fs::path("named.toml"));
    EXPECT_EQ(*add_agent(fs::path("sub/given.toml"), "c", "3:c", std::nullopt, std::nullopt),
              fs::path("sub/given.toml"));
    // The explicit path's missing folder "sub" is created before the block is written.
    EXPECT_EQ(read("sub/given.toml"), "\n[[agents]]\nname = \"c\"\ntoken = \"3:c\"\n");

    ::unsetenv("TELEGRAM_AGENTS_FILE");
    // With no variable and no local file, the target falls back to HOME's .config folder.
    fs::remove("agents.toml");
    set("HOME", root().string());
    EXPECT_EQ(*add_agent(std::nullopt, "d", "4:d", std::nullopt, std::nullopt), root() / ".config/quorvex/agents.toml");
}

TEST_F(AddAgentTest, WithoutAnyConfigurationDirectoryTheWorkingDirectoryIsUsed) {
    // With no configuration directory in the environment, a new agents.toml is made in the working
    // directory.
    EXPECT_EQ(*add_agent(std::nullopt, "a", "1:a", std::nullopt, std::nullopt), fs::path("agents.toml"));
    EXPECT_EQ(file_mode("agents.toml"), 0600u);
}

TEST_F(AddAgentTest, AppendsAndReadsBackExactly) {
    // The file ends without a line feed, so the block's leading line feed is what ends the old
    // last line.
    write("agents.toml", "# my agents\n[[agents]]\nname = \"first\"\ntoken = \"1:a\"");  // no final line feed
    const std::string description = "say \"hi\" \\ then\nbye \U0001F469\u200D\U0001F4BB \x01";
    // An empty model is written as model = "", while a nullopt model or description is left out.
    auto written = add_agent(fs::path("agents.toml"), "second", "2:b", "", description);
    ASSERT_TRUE(written) << written.error().report();
    EXPECT_EQ(read("agents.toml"),
              "# my agents\n[[agents]]\nname = \"first\"\ntoken = \"1:a\"\n[[agents]]\nname = \"second\"\ntoken = "
              "\"2:b\"\nmodel = \"\"\ndescription = \"say \\\"hi\\\" \\\\ then\\nbye \U0001F469\u200D\U0001F4BB "
              "\\u0001\"\n");
    // Reading the file back must yield the exact description, proving the escaping round-trips.
    auto config = read_config_file("agents.toml");
    ASSERT_TRUE(config) << config.error().report();
    ASSERT_EQ(config->agents.size(), 2u);
    EXPECT_EQ(config->agents[1].model, "");
    EXPECT_EQ(config->agents[1].description, description);
}

TEST_F(AddAgentTest, TomlBasicStringEscapes) {
    EXPECT_EQ(config::toml_basic_string("a\b\t\n\f\r\"\\\x7f\x1f\u00e9"),
              "\"a\\b\\t\\n\\f\\r\\\"\\\\\\u007F\\u001F\u00e9\"");
}

// Names are compared after trimming and lower-casing, and a name clash is reported before a token
// clash. A new token longer than four characters is shown as its first four characters plus "...",
// so "123456" shows as "1234..." and "abc" shows whole. Trimming strips only the ends, so an inner
// "\r\n" survives and the first bad character, the carriage return, is named.
TEST_F(AddAgentTest, RefusalsLeaveTheFileAsItWas) {
    const std::string existing =
        "[[agents]]\nname = \"planner\"\ntoken = \"123456:AAsecret\"\n[[agents]]\nname = \"reviewer\"\ntoken = "
        "\"789:BB\"\n";
    struct Case {
        std::string_view name;
        std::string agent;
        std::string token;
        std::vector<std::string> chain;
    };
    const Case cases[] = {
        {"same name",
         " Planner",
         "555:new",
         {"agent \"planner\" is already in agents.toml (token starting 123456:...). Remove it there first, or pick a "
          "different name."}},
        {"same name and token reports the name",
         "planner",
         "789:BB",
         {"agent \"planner\" is already in agents.toml (token starting 123456:...). Remove it there first, or pick a "
          "different name."}},
        {"same token after trimming",
         "other",
         " 789:BB\t",
         {"that token is already used by agent \"reviewer\" in agents.toml. Telegram allows only one poller per token "
          "\u2014 create a separate bot per agent via @BotFather instead of reusing this one."}},
        {"bad name",
         "my agent",
         "1:x",
         {"agent name \"my agent\" must contain only letters, digits, '-' or '_' (it appears in a URL)"}},
        {"a token pasted after the name and a dot",
         "name.123456:AAsecret",
         "1:x",
         {"agent name \"name...\" must contain only letters, digits, '-' or '_' (it appears in a URL)"}},
        {"empty name", "", "1:x", {"agent name must not be empty"}},
        {"no colon",
         "x",
         "123456",
         {"\"1234...\" doesn't look like a Telegram bot token \u2014 it should look like 123456:AA... (copy it from "
          "@BotFather)"}},
        {"leading colon",
         "x",
         ":abcdef",
         {"\":abc...\" doesn't look like a Telegram bot token \u2014 it should look like 123456:AA... (copy it from "
          "@BotFather)"}},
        {"short token shown as is",
         "x",
         " abc ",
         {"\"abc\" doesn't look like a Telegram bot token \u2014 it should look like 123456:AA... (copy it from "
          "@BotFather)"}},
        {"a line break inside, which trimming keeps",
         " Other",
         "123456:AA\r\nsecret\n",
         {"the bot token of agent \"other\", \"1234...\", has a carriage return inside it \u2014 a token holds no "
          "white space, control characters, '/', '?', '#' or '%' (it goes into every request's URL); copy it again "
          "from @BotFather"}},
        {"a character that would change the URL",
         "other",
         "123456:AA/secret",
         {"the bot token of agent \"other\", \"1234...\", has '/' inside it \u2014 a token holds no white space, "
          "control characters, '/', '?', '#' or '%' (it goes into every request's URL); copy it again from "
          "@BotFather"}},
        {"four characters counted, not bytes",
         "x",
         "\u00e9\u00e9\u00e9\u00e9\u00e9",
         {"\"\u00e9\u00e9\u00e9\u00e9...\" doesn't look like a Telegram bot token \u2014 it should look like "
          "123456:AA... (copy it from @BotFather)"}},
    };
    // The file is written once, and every refusal must leave it byte for byte as it was.
    write("agents.toml", existing);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = add_agent(std::nullopt, c.agent, c.token, std::nullopt, std::nullopt);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().chain(), c.chain);
        EXPECT_EQ(read("agents.toml"), existing);
    }
}

// The existing token is shown cut to at most seven characters and always at least one short of its
// length. For example, "1234567" (7) shows "123456", "1:abc" (5) shows "1:ab", and the
// eight-character "1:éééééé" shows seven characters.
TEST_F(AddAgentTest, ExistingTokenIsShownUpToSevenCharactersButNeverWhole) {
    struct Case {
        std::string token;
        std::string shown;
    };
    const Case cases[] = {
        {"1:éééééé", "1:ééééé"},  // characters, not bytes
        {"1234567", "123456"},
        {"1:abc", "1:ab"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        write("agents.toml", "[[agents]]\nname = \"a\"\ntoken = \"" + c.token + "\"\n");
        auto written = add_agent(std::nullopt, "a", "2:x", std::nullopt, std::nullopt);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), "agent \"a\" is already in agents.toml (token starting " + c.shown +
                                              "...). Remove it there first, or pick a different name.");
    }
}

TEST_F(AddAgentTest, TokenNeedsOnlyACharacterBeforeTheColon) {
    // One character before the colon is enough; nothing is required after it.
    auto written = add_agent(std::nullopt, "a", "1:", std::nullopt, std::nullopt);
    ASSERT_TRUE(written) << written.error().report();
    EXPECT_EQ(read("agents.toml"), "\n[[agents]]\nname = \"a\"\ntoken = \"1:\"\n");
}

TEST_F(AddAgentTest, UnreadableExistingFileIsReportedAndKept) {
    // The table header lacks its second closing bracket, so parsing fails and the file must stay
    // untouched.
    const std::string broken = "[[agents]\nname = \"a\"\n";
    write("agents.toml", broken);
    auto written = add_agent(std::nullopt, "b", "1:b", std::nullopt, std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "parsing config file agents.toml");
    EXPECT_EQ(read("agents.toml"), broken);
}

// An inline array of agents cannot be extended by a [[agents]] block.
TEST_F(AddAgentTest, BlockThatWouldBreakTheFileIsNotWritten) {
    // Appending a [[agents]] block after an inline agents array re-defines the key, so the check
    // that parses the result fails.
    const std::string inline_list = "agents = [ { name = \"a\", token = \"1:a\" } ]\n";
    write("agents.toml", inline_list);
    auto written = add_agent(std::nullopt, "b", "2:b", std::nullopt, std::nullopt);
    ASSERT_FALSE(written);
    // The chain holds the bug notice, then the parse context, then a third entry that is not
    // compared here.
    ASSERT_EQ(written.error().chain().size(), 3u);
    EXPECT_EQ(written.error().chain()[0],
              "agents.toml no longer parses after adding this agent \u2014 this is a bug in quorvex, please report it");
    EXPECT_EQ(written.error().chain()[1], "parsing config file agents.toml");
    EXPECT_EQ(read("agents.toml"), inline_list);
}

TEST_F(AddAgentTest, FileSystemFailuresNameTheStep) {
    write("plain-file", "x");
    // "plain-file" is a regular file, so creating it as the folder fails and the error names that
    // step.
    auto folder = add_agent(fs::path("plain-file/agents.toml"), "a", "1:a", std::nullopt, std::nullopt);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "creating plain-file");

    fs::create_directories("dir.toml");
    // Opening a directory yields the step name followed by the OS error text with its number.
    auto open = add_agent(fs::path("dir.toml"), "a", "1:a", std::nullopt, std::nullopt);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().chain(), (std::vector<std::string>{"opening dir.toml", "Is a directory (os error 21)"}));

    // Neither waited on nor written into: a FIFO, or a device put where the file goes.
    testing::ReleasingFifo fifo("fifo.toml");
    // A symlink to /dev/null stands for a device where the file should be; like the FIFO, it must
    // be refused as not a regular file, and opening a FIFO for writing would otherwise block.
    fs::create_symlink("/dev/null", "null.toml");
    for (const std::string target : {"fifo.toml", "null.toml"}) {
        auto special = add_agent(fs::path(target), "a", "1:a", std::nullopt, std::nullopt);
        ASSERT_FALSE(special);
        EXPECT_EQ(special.error().chain(), (std::vector<std::string>{"opening " + target, "it is not a regular file"}));
    }
}

// Two add-agents of one name at the same moment, each with descriptors of its own:
// exactly one appends, and the other then reads that entry and refuses the name,
// whether the file (or its folder) was there before or not.
TEST_F(AddAgentTest, TwoAtTheSameMomentAddTheNameOnce) {
    struct Case {
        std::string_view name;
        std::string folder;
        std::optional<std::string> existing;  // none: no file yet
    };
    const Case cases[] = {
        {"no file yet", ".", std::nullopt},
        {"a file already", ".", "# the team\n"},
        {"no folder yet", "new-folder", std::nullopt},
    };
    // Forty rounds per case give the race a fair chance to show if the append is not exclusive.
    constexpr int rounds = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < rounds; ++round) {
            // Each round uses a fresh file so that one round's entry cannot cause the next round's
            // refusal.
            const fs::path file = fs::path(c.folder) / fmt::format("round-{}.toml", round);
            if (c.existing) write(file, *c.existing);
            // The latch of two holds both threads until each has arrived, so the two calls start
            // together.
            std::latch start{2};
            std::optional<Result<fs::path>> outcomes[2];
            {
                std::jthread first([&] {
                    start.arrive_and_wait();
                    outcomes[0] = add_agent(file, "bob", "1:a", std::nullopt, std::nullopt);
                });
                std::jthread second([&] {
                    start.arrive_and_wait();
                    outcomes[1] = add_agent(file, "bob", "2:b", std::nullopt, std::nullopt);
                });
            }
            // The jthreads join at the closing brace above, so both outcomes are set before they
            // are read here.
            const int added = int{outcomes[0]->has_value()} + int{outcomes[1]->has_value()};
            ASSERT_EQ(added, 1) << "round " << round;
            const auto& refused = outcomes[0]->has_value() ? *outcomes[1] : *outcomes[0];
            EXPECT_TRUE(refused.error().text().starts_with("agent \"bob\" is already in " + file.string()))
                << refused.error().text();
            auto config = read_config_file(file);
            ASSERT_TRUE(config) << config.error().report();
            // The file must end up with exactly one entry, named bob, whichever thread won.
            EXPECT_EQ(config->agent_names(), "bob");
        }
    }
}

TEST_F(AddAgentTest, DuplicateChecksIgnoreTheWholeConfigurationRules) {
    // The file already breaks the rule against duplicate names, yet a new distinct name is still
    // accepted.
    write("agents.toml", "[[agents]]\nname=\"a\"\ntoken=\"1:a\"\n[[agents]]\nname=\"a\"\ntoken=\"2:a\"\n");
    EXPECT_TRUE(add_agent(std::nullopt, "b", "3:b", std::nullopt, std::nullopt));
}

// A value that is not UTF-8 is refused first, whatever else is wrong, and
// nothing is read or written: the target's folder is never created.
TEST_F(AddAgentTest, AValueThatIsNotUtf8IsRefusedBeforeAnyOtherStep) {
    struct Case {
        std::string option, name, token;
        std::optional<std::string> model, description;
    };
    // Each case also has other faults, such as a bad name or no colon, yet only the UTF-8 error
    // for the named option is expected. The last value holds the UTF-8 encoding of U+D800, a
    // surrogate.
    const Case cases[] = {
        {"--add-agent", "\xffplanner", "1:a", std::nullopt, std::nullopt},
        {"--token", "Bad Name!", "\xc3(", std::nullopt, std::nullopt},       // no colon either
        {"--model", "Bad Name!", "1:a", "gpt\xe2\x82", std::nullopt},        // cut short
        {"--description", "planner", "no colon", "m", "\xed\xa0\x80 half"},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        auto written = add_agent(fs::path("sub/agents.toml"), c.name, c.token, c.model, c.description);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().chain(),
                  std::vector<std::string>{"the value of " + c.option + " is not valid UTF-8"});
        // No folder was created, so the check ran before any file-system step.
        EXPECT_FALSE(fs::exists("sub"));
    }
}

}  // namespace
}  // namespace quorvex
