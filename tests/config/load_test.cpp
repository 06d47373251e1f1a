/*
 * Tests load_config and the helpers that decide where configuration comes from. An explicit path
 * wins. Otherwise TELEGRAM_AGENTS_FILE names the file, even when token variables are set.
 * Otherwise any numbered or single token variable makes the environment the source and stops the
 * file search. Otherwise the first existing candidate file is read. After loading, checks over all
 * agents refuse repeated names, shared tokens, an unknown primary and tokens that cannot go into a
 * request URL, with the token masked in the message. LoadConfigTest records warnings logged under
 * the config target during each load.
 */
#include "config/load.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include "config/listen_addr.hpp"
#include "logging/log.hpp"
#include "support/config_fixture.hpp"
#include "text/quote.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class LoadConfigTest : public testing::ConfigFixture {
protected:
    // Loads and records the warnings logged on the way.
    Result<Config> load(const std::optional<fs::path>& explicit_path = std::nullopt) {
        // The observer is active only during this call and keeps only warn-level events from the
        // config target. warnings_ is never cleared, so it gathers warnings from every load in one
        // test.
        log::ObserverGuard guard{[this](const log::Event& e) {
            if (e.level == log::Level::warn && e.target == "quorvex::config") warnings_.push_back(e.message);
        }};
        return load_config(explicit_path);
    }
    std::vector<std::string> warnings_;
};

// One valid entry, used wherever the test only needs to see which source won.
constexpr std::string_view kOneAgent = "[[agents]]\nname = \"file-agent\"\ntoken = \"9:file\"\n";

TEST_F(LoadConfigTest, ConfigPathBeatsEveryOtherSource) {
    set("TELEGRAM_BOT_TOKEN", "1:env");
    set("TELEGRAM_AGENT_1_TOKEN", "2:env");
    set("TELEGRAM_AGENTS_FILE", "other.toml");
    set("HOME", root().string());
    // The home file cannot be parsed, so a successful load proves it was never read; the token
    // variables and TELEGRAM_AGENTS_FILE are passed over as well.
    write(root() / ".config/quorvex/agents.toml", "not toml at all");
    write("given.toml", kOneAgent);
    auto config = load(fs::path("given.toml"));
    ASSERT_TRUE(config) << config.error().report();
    EXPECT_EQ(config->agent_names(), "file-agent");
    EXPECT_EQ(resolve_config_path(fs::path("given.toml")), fs::path("given.toml"));
    EXPECT_EQ(describe_config_source(fs::path("given.toml")), "config file given.toml");
}

// TELEGRAM_MCP_HTTP_ADDR and TELEGRAM_IDLE_SHUTDOWN_SECS are ignored when a file is the source;
// server settings come only from the file.
TEST_F(LoadConfigTest, FileSettingsAreTheOnlySettings) {
    set("TELEGRAM_MCP_HTTP_ADDR", "0.0.0.0:1");
    set("TELEGRAM_IDLE_SHUTDOWN_SECS", "5");
    write("agents.toml", kOneAgent);
    auto config = load();
    ASSERT_TRUE(config) << config.error().report();
    EXPECT_EQ(config->http_addr, std::nullopt);
    EXPECT_EQ(config->idle_shutdown_secs, std::nullopt);
    EXPECT_EQ(describe_config_source(std::nullopt), "config file agents.toml");
}

// A file named by TELEGRAM_AGENTS_FILE must exist. Its absence is a read error and does not fall
// back to TELEGRAM_BOT_TOKEN.
TEST_F(LoadConfigTest, MissingNamedFileIsAReadError) {
    set("TELEGRAM_BOT_TOKEN", "1:env");
    set("TELEGRAM_AGENTS_FILE", "nowhere.toml");
    EXPECT_EQ(resolve_config_path(std::nullopt), fs::path("nowhere.toml"));
    EXPECT_EQ(describe_config_source(std::nullopt), "config file nowhere.toml");
    auto config = load();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().chain(),
              (std::vector<std::string>{"reading config file nowhere.toml", "No such file or directory (os error 2)"}));
}

TEST_F(LoadConfigTest, ValuesThatAreNotUnicode) {
    // A path that is not valid UTF-8 is shown with U+FFFD in place of the bad byte.
    EXPECT_EQ(describe_config_source(fs::path("\xff.toml")), "config file \ufffd.toml");
    set("TELEGRAM_AGENTS_FILE", "\xff.toml");  // counts as unset
    set("TELEGRAM_BOT_TOKEN", "\xff");         // present, so no file search, but not set as a value
    // The token variable is present but not valid Unicode, so it ends the file search yet supplies
    // no token, and load fails with the no-tokens error.
    EXPECT_EQ(resolve_config_path(std::nullopt), std::nullopt);
    EXPECT_EQ(describe_config_source(std::nullopt), "TELEGRAM_BOT_TOKEN");
    auto config = load();
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().text().starts_with("no bot tokens configured.\n")) << config.error().text();
}

TEST_F(LoadConfigTest, TokenVariablesStopTheFileSearch) {
    // The candidate file cannot be parsed, so a successful load shows that it is skipped. An empty
    // token still makes an agent with an empty token.
    write("agents.toml", "this would not parse");
    for (const char* name : {"TELEGRAM_AGENT_1_TOKEN", "TELEGRAM_BOT_TOKEN"}) {
        SCOPED_TRACE(name);
        set(name, "");
        EXPECT_EQ(resolve_config_path(std::nullopt), std::nullopt);
        auto config = load();
        ASSERT_TRUE(config) << config.error().report();
        EXPECT_EQ(config->agents.size(), 1u);
        EXPECT_EQ(config->agents[0].token, "");
        ::unsetenv(name);
    }
}

TEST_F(LoadConfigTest, NumberedAgents) {
    set("TELEGRAM_AGENT_1_TOKEN", "1:a");
    set("TELEGRAM_AGENT_2_TOKEN", "2:b");
    set("TELEGRAM_AGENT_2_NAME", "Reviewer");
    set("TELEGRAM_AGENT_2_MODEL", "m");
    set("TELEGRAM_AGENT_2_DESCRIPTION", "");
    set("TELEGRAM_AGENT_4_TOKEN", "4:d");  // after a gap: never read
    set("TELEGRAM_PRIMARY_AGENT", " REVIEWER");
    set("TELEGRAM_MCP_HTTP_ADDR", "");
    set("TELEGRAM_IDLE_SHUTDOWN_SECS", "+600");
    set("TELEGRAM_BOT_TOKEN", "9:single");
    auto config = load();
    ASSERT_TRUE(config) << config.error().report();
    ASSERT_EQ(config->agents.size(), 2u);
    EXPECT_EQ(config->agents[0].name.str(), "agent1");
    EXPECT_EQ(config->agents[0].display_name, "agent1");
    EXPECT_EQ(config->agents[0].model, std::nullopt);
    EXPECT_EQ(config->agents[1].name.str(), "reviewer");
    EXPECT_EQ(config->agents[1].display_name, "reviewer");
    EXPECT_EQ(config->agents[1].model, "m");
    EXPECT_EQ(config->agents[1].description, "");
    EXPECT_EQ(config->primary->str(), "reviewer");
    EXPECT_EQ(config->http_addr, "");
    EXPECT_EQ(config->idle_shutdown_secs, 600u);
    EXPECT_EQ(describe_config_source(std::nullopt), "TELEGRAM_AGENT_<N>_* environment variables");
}

// A numbered agent whose NAME breaks the rule is dropped with a warning instead of failing the
// load; later numbers are still read.
TEST_F(LoadConfigTest, BadNumberedNameIsSkippedWithAWarning) {
    set("TELEGRAM_AGENT_1_TOKEN", "1:a");
    set("TELEGRAM_AGENT_1_NAME", "Bad Name");
    set("TELEGRAM_AGENT_2_TOKEN", "2:b");
    auto config = load();
    ASSERT_TRUE(config) << config.error().report();
    EXPECT_EQ(config->agent_names(), "agent2");
    EXPECT_EQ(warnings_, std::vector<std::string>{"skipping TELEGRAM_AGENT_1: invalid name \"Bad Name\""});
}

// HOME points at the empty test root, so no file is found. When every numbered agent is dropped
// and no single token is set, load ends in the no-tokens error, with one warning per dropped
// agent.
TEST_F(LoadConfigTest, AllNumberedNamesBadAndNoSingleTokenIsNoTokens) {
    set("HOME", root().string());
    set("TELEGRAM_AGENT_1_TOKEN", "1:a");
    set("TELEGRAM_AGENT_1_NAME", "a b");
    set("TELEGRAM_AGENT_2_TOKEN", "2:b");
    set("TELEGRAM_AGENT_2_NAME", "");
    auto config = load();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), no_tokens_error().text());
    EXPECT_EQ(warnings_.size(), 2u);
}

TEST_F(LoadConfigTest, IdleSecondsThatAreNotANumberAreDropped) {
    set("TELEGRAM_BOT_TOKEN", "1:a");
    // Values parse_u64 refuses, including a leading blank, a sign alone and 2^64, are dropped
    // without error. The next line shows the largest 64-bit value is kept.
    for (const char* value : {" 600", "-1", "1.5", "", "18446744073709551616", "+"}) {
        SCOPED_TRACE(value);
        set("TELEGRAM_IDLE_SHUTDOWN_SECS", value);
        auto config = load();
        ASSERT_TRUE(config) << config.error().report();
        EXPECT_EQ(config->idle_shutdown_secs, std::nullopt);
    }
    set("TELEGRAM_IDLE_SHUTDOWN_SECS", "18446744073709551615");
    EXPECT_EQ(load()->idle_shutdown_secs, 18446744073709551615u);
}

TEST_F(LoadConfigTest, SingleTokenAgent) {
    struct Case {
        std::string_view name;
        std::optional<std::string> agent_name;
        std::string id;
        std::optional<std::string> display_name;
    };
    // The single agent's id is "default" unless TELEGRAM_AGENT_NAME passes the rule, in which case
    // the id is normalised. display_name always keeps the name as typed, and a name that fails the
    // rule is no error and logs no warning.
    const Case cases[] = {
        {"unset name", std::nullopt, "default", std::nullopt},
        {"good name", "Planner", "planner", "Planner"},
        {"name failing the rule", "Code Reviewer", "default", "Code Reviewer"},
    };
    set("TELEGRAM_BOT_TOKEN", "1:a");
    set("TELEGRAM_AGENT_MODEL", "gpt");
    set("TELEGRAM_PRIMARY_AGENT", "nobody");  // not read for the single agent
    set("TELEGRAM_MCP_HTTP_ADDR", "127.0.0.1:9");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.agent_name)
            set("TELEGRAM_AGENT_NAME", *c.agent_name);
        else
            ::unsetenv("TELEGRAM_AGENT_NAME");
        auto config = load();
        ASSERT_TRUE(config) << config.error().report();
        ASSERT_EQ(config->agents.size(), 1u);
        EXPECT_EQ(config->agents[0].name.str(), c.id);
        EXPECT_EQ(config->agents[0].display_name, c.display_name);
        EXPECT_EQ(config->agents[0].model, "gpt");
        EXPECT_EQ(config->agents[0].description, std::nullopt);
        EXPECT_EQ(config->primary, std::nullopt);
        EXPECT_EQ(config->http_addr, "127.0.0.1:9");
    }
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(describe_config_source(std::nullopt), "TELEGRAM_BOT_TOKEN");
}

TEST_F(LoadConfigTest, ChecksOverAllAgents) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string message;
    };
    // Names repeat after lower-casing (X and x). Tokens are compared exactly, so "1:A" differs
    // from "1:a" and only agent1 and agent3 are listed. An unknown primary lists the configured
    // names in order.
    const Case cases[] = {
        {"repeated name",
         {{"TELEGRAM_AGENT_1_TOKEN", "1:a"},
          {"TELEGRAM_AGENT_1_NAME", "X"},
          {"TELEGRAM_AGENT_2_TOKEN", "2:b"},
          {"TELEGRAM_AGENT_2_NAME", "x"}},
         "agent name AgentId(\"x\") is used more than once; names must be unique"},
        {"shared token",
         {{"TELEGRAM_AGENT_1_TOKEN", "1:a"}, {"TELEGRAM_AGENT_2_TOKEN", "1:A"}, {"TELEGRAM_AGENT_3_TOKEN", "1:a"}},
         "agents [agent1, agent3] share one bot token. Telegram allows only one poller per token, so they would "
         "continuously disconnect each other \u2014 give each agent its own bot via @BotFather."},
        {"unknown primary",
         {{"TELEGRAM_AGENT_1_TOKEN", "1:a"}, {"TELEGRAM_AGENT_2_TOKEN", "2:b"}, {"TELEGRAM_PRIMARY_AGENT", "nobody"}},
         "primary agent AgentId(\"nobody\") is not one of the configured agents (agent1, agent2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new ScopedEnv per case, built from clean_config_environment, so the variables set by
        // one case are not read in the next.
        testing::ScopedEnv env{testing::ScopedEnv::clean_config_environment()};
        for (const auto& [k, v] : c.env) set(k, v);
        auto config = load();
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().chain(), std::vector<std::string>{c.message});
    }
}

TEST_F(LoadConfigTest, FileChecks) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string message;
    };
    // A file with no entries is refused only here, at load, with a message different from the
    // no-tokens error. Names are compared after lower-casing, and the primary must name a listed
    // agent.
    const Case cases[] = {
        {"no agents", "[server]\n",
         "no agents configured: set TELEGRAM_BOT_TOKEN, or list agents in a config file (--config agents.toml)"},
        {"repeated name", "[[agents]]\nname=\"a\"\ntoken=\"1:x\"\n[[agents]]\nname=\"A\"\ntoken=\"2:x\"\n",
         "agent name AgentId(\"a\") is used more than once; names must be unique"},
        {"primary not listed", "[server]\nprimary=\"c\"\n[[agents]]\nname=\"a\"\ntoken=\"1:x\"\n",
         "primary agent AgentId(\"c\") is not one of the configured agents (a)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("agents.toml", c.text);
        auto config = load();
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().chain(), std::vector<std::string>{c.message});
    }
}

// A token that would change the request URL, or carries a pasted blank or line break, is
// refused at load, whichever source it came from; every other token is kept as written.
TEST_F(LoadConfigTest, TokenCharactersThatCannotReachTelegram) {
    // The fixed rule text added after every token refusal.
    const std::string rule =
        " \u2014 a token holds no white space, control characters, '/', '?', '#' or '%' (it goes into every "
        "request's URL); copy it again from @BotFather";
    struct Case {
        std::string_view name;
        // Written into a TOML basic string, so "\\n" puts backslash-n in the file, which TOML
        // turns into a line feed.
        std::string file_token{};                                // as written inside a TOML basic string
        std::vector<std::pair<std::string, std::string>> env{};  // set: the environment is the source
        std::string message;
    };
    // The mask shows the first four characters and then "...", and a leading blank counts among
    // them, giving " 123...". Blanks and line breaks at either end are reported as at the start or
    // end, and anything else as inside. For \r\n the carriage return is met first and is named.
    // Other white space and control characters are named by code point.
    const Case cases[] = {
        {.name = "a line feed pasted at the end",
         .file_token = "123456:AAHsecret\\n",
         .message = "the bot token of agent \"planner\", \"1234...\", has a line feed at its end" + rule},
        {.name = "a blank at the end",
         .file_token = "123456:AAHsecret ",
         .message = "the bot token of agent \"planner\", \"1234...\", has a blank at its end" + rule},
        {.name = "a blank at the start, shown within the mask",
         .file_token = " 123456:AAHsecret",
         .message = "the bot token of agent \"planner\", \" 123...\", has a blank at its start" + rule},
        {.name = "a carriage return and line feed",
         .file_token = "123456:AAHsecret\\r\\n",
         .message = "the bot token of agent \"planner\", \"1234...\", has a carriage return inside it" + rule},
        {.name = "a tab inside",
         .file_token = "123456:AAH\\tsecret",
         .message = "the bot token of agent \"planner\", \"1234...\", has a tab inside it" + rule},
        {.name = "a no-break space",
         .file_token = "123456:AAHsecret\u00a0",
         .message = "the bot token of agent \"planner\", \"1234...\", has white space (U+00A0) at its end" + rule},
        {.name = "a control character",
         .file_token = "123456:AAH\\u007fsecret",
         .message =
             "the bot token of agent \"planner\", \"1234...\", has a control character (U+007F) inside it" + rule},
        {.name = "a slash",
         .file_token = "123456:AAH/secret",
         .message = "the bot token of agent \"planner\", \"1234...\", has '/' inside it" + rule},
        {.name = "a question mark",
         .file_token = "123456:AAH?secret",
         .message = "the bot token of agent \"planner\", \"1234...\", has '?' inside it" + rule},
        {.name = "a hash",
         .file_token = "123456:AAH#secret",
         .message = "the bot token of agent \"planner\", \"1234...\", has '#' inside it" + rule},
        {.name = "a percent sign",
         .file_token = "123456:AAH%2Fsecret",
         .message = "the bot token of agent \"planner\", \"1234...\", has '%' inside it" + rule},
        {.name = "the single token from the environment, with a line feed",
         .env = {{"TELEGRAM_BOT_TOKEN", "123456:AAHsecret\n"}},
         .message = "the bot token of agent \"default\", \"1234...\", has a line feed at its end" + rule},
        {.name = "a numbered agent from the environment, with a blank",
         .env = {{"TELEGRAM_AGENT_1_TOKEN", "1:a"},
                 {"TELEGRAM_AGENT_2_TOKEN", "123456:AAH secret"},
                 {"TELEGRAM_AGENT_2_NAME", "Reviewer"}},
         .message = "the bot token of agent \"reviewer\", \"1234...\", has a blank inside it" + rule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv env{testing::ScopedEnv::clean_config_environment()};
        for (const auto& [k, v] : c.env) set(k, v);
        // The file is written in every case but passed only when no variables are set. Otherwise
        // load() with no path takes the environment as the source.
        const auto file = write("agents.toml", "[[agents]]\nname = \"planner\"\ntoken = \"" + c.file_token + "\"\n");
        auto config = load(c.env.empty() ? std::optional<fs::path>{file} : std::nullopt);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().chain(), std::vector<std::string>{c.message});
        // The whole report, causes included, must never contain the hidden part of the token.
        EXPECT_EQ(config.error().report().find("secret"), std::string::npos);
    }

    // Digits, letters, ':', '-' and '_' are kept unchanged.
    write("usual.toml", "[[agents]]\nname = \"planner\"\ntoken = \"123456:AAH-secret_x9\"\n");
    auto usual = load(fs::path("usual.toml"));
    ASSERT_TRUE(usual) << usual.error().report();
    EXPECT_EQ(usual->agents.at(0).token, "123456:AAH-secret_x9");
    set("TELEGRAM_BOT_TOKEN", "");  // no character to refuse: kept as set
    auto empty = load();
    ASSERT_TRUE(empty) << empty.error().report();
    EXPECT_EQ(empty->agents.at(0).token, "");
}

TEST_F(LoadConfigTest, NoTokensMessageNamesTheFileToCreate) {
    // The message names the file to create under the first candidate directory, or agents.toml in
    // the working directory when there is none, and shows a sample entry.
    const std::string body =
        " with one entry per bot:\n\n[[agents]]\nname = \"planner\"\ntoken = \"123456:AA...\"   # from "
        "@BotFather\nmodel = \"...\"\n\nThen point each MCP client at `quorvex --agent planner`.";
    auto config = load();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().chain(),
              std::vector<std::string>{"no bot tokens configured.\n\nCreate agents.toml" + body});
    EXPECT_EQ(describe_config_source(std::nullopt), "nothing found");

    set("XDG_CONFIG_HOME", "/xdg");
    // With XDG_CONFIG_HOME set, the suggested file moves under it.
    EXPECT_EQ(load().error().text(), "no bot tokens configured.\n\nCreate /xdg/quorvex/agents.toml" + body);
}

TEST_F(LoadConfigTest, DirectoryCandidates) {
    // With no directory variables there is no config directory, and only the two working-directory
    // names are searched.
    EXPECT_TRUE(config_dir_candidates().empty());
    EXPECT_EQ(config_dir(), std::nullopt);
    EXPECT_EQ(config_file_candidates(), (std::vector<fs::path>{"telegram-agents.toml", "agents.toml"}));

    set("APPDATA", "/same");
    set("XDG_CONFIG_HOME", "/same/");
    set("USERPROFILE", "/profile");
    // "/same" and "/same/" give one entry once the trailing slash is dropped. USERPROFILE is used
    // while HOME is unset, and HOME replaces it once set.
    EXPECT_EQ(config_dir_candidates(), (std::vector<fs::path>{"/same/quorvex", "/profile/.config/quorvex"}));
    set("HOME", root().string());
    EXPECT_EQ(config_dir_candidates(), (std::vector<fs::path>{"/same/quorvex", root() / ".config/quorvex"}));
    // None exists: the first. Then the first that exists as a directory.
    EXPECT_EQ(config_dir(), fs::path("/same/quorvex"));
    fs::create_directories(root() / ".config/quorvex");
    EXPECT_EQ(config_dir(), root() / ".config/quorvex");
    // Directory candidates come first, each with agents.toml, followed by the two
    // working-directory names.
    EXPECT_EQ(config_file_candidates(),
              (std::vector<fs::path>{"/same/quorvex/agents.toml", root() / ".config/quorvex/agents.toml",
                                     "telegram-agents.toml", "agents.toml"}));

    set("XDG_CONFIG_HOME", "");
    // An empty XDG_CONFIG_HOME is not skipped: it gives the relative directory quorvex, which no
    // longer merges with APPDATA's entry.
    EXPECT_EQ(config_dir_candidates()[1], fs::path("quorvex"));
}

TEST_F(LoadConfigTest, FirstExistingCandidateFileIsUsed) {
    set("HOME", root().string());
    write("telegram-agents.toml", kOneAgent);
    // A directory named agents.toml does not count as an existing file, so the search moves on to
    // the working directory.
    fs::create_directories(root() / ".config/quorvex/agents.toml");  // a directory, not a file
    EXPECT_EQ(resolve_config_path(std::nullopt), fs::path("telegram-agents.toml"));
    write(root() / "home-config/quorvex/agents.toml", kOneAgent);
    set("XDG_CONFIG_HOME", (root() / "home-config").string());
    // A file under XDG_CONFIG_HOME comes earlier in the candidate list than telegram-agents.toml,
    // so it now wins.
    EXPECT_EQ(resolve_config_path(std::nullopt), root() / "home-config/quorvex/agents.toml");
    EXPECT_EQ(describe_config_source(std::nullopt),
              "config file " + (root() / "home-config/quorvex/agents.toml").string());
}

TEST(ListenAddrTest, AcceptsNumericAddressesWithPorts) {
    struct Case {
        std::string_view text;
        std::string printed;  // empty: rejected
    };
    // Only numeric IPv4 or bracketed IPv6 addresses with a port are accepted. Host names, a
    // missing port, a port over 65535 or with a '+', a trailing blank and IPv4 in brackets are
    // refused. Leading zeros in the port are dropped: 0008787 gives 8787.
    const Case cases[] = {
        {"127.0.0.1:8787", "127.0.0.1:8787"},
        {"[::1]:8787", "[::1]:8787"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"localhost:8787", ""},
        {"127.0.0.1", ""},
        {"", ""},
        {"::1:8787", ""},
        {"127.0.0.1:65536", ""},
        {"127.0.0.1:+80", ""},
        {"[::1]", ""},
        {"1.2.3.4:80 ", ""},
        {"[127.0.0.1]:80", ""},
        {"127.0.0.1:0008787", "127.0.0.1:8787"},
        {"127.0.0.1:99999999999", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto addr = parse_listen_addr(c.text);
        if (c.printed.empty()) {
            ASSERT_FALSE(addr);
            // Each refusal is the quoted text with a fixed syntax cause.
            EXPECT_EQ(addr.error().chain(),
                      (std::vector<std::string>{fmt::format("{} is not a valid listen address (host:port)",
                                                            quorvex::quoted(c.text)),
                                                "invalid socket address syntax"}));
        } else {
            ASSERT_TRUE(addr);
            const auto& ip = addr->address();
            // Puts back the brackets for IPv6, since to_string on the address alone leaves them
            // out.
            EXPECT_EQ((ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(addr->port()),
                      c.printed);
        }
    }
}

}  // namespace
}  // namespace quorvex
