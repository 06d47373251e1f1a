// Names and values quoted back in messages: a bot token pasted where a name or a value
// belongs is shown cut short in every place that quotes one, and nothing else is.
#include "text/shown_value.hpp"

#include <functional>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "config/add_agent.hpp"
#include "config/cli.hpp"
#include "config/config.hpp"
#include "config/configured_agent.hpp"
#include "config/listen_addr.hpp"
#include "config/load.hpp"
#include "doctor/doctor.hpp"
#include "registry/registry.hpp"
#include "server/tool_server.hpp"
#include "support/async.hpp"
#include "support/config_fixture.hpp"
#include "support/log_lines.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// shown_value quotes text the way quoted does. When a token shape appears anywhere in the text, it
// keeps only the first four characters followed by ...; otherwise the whole text is shown. The
// four characters are taken before escaping: "\t123:abc" keeps the tab, 1, 2 and 3, and the tab is
// then written as \t.
TEST(ShownValueTest, OnlyATokensShapeIsMasked) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string shown;
    };
    // Digits, a colon and a non-empty secret form the shape even after a name, a dot or an opening
    // bracket. Addresses with ports, a lone 1:a, a bare trailing colon and a colon before a dot
    // are left whole.
    const Case cases[] = {
        {"a token", "123456:AAHsecret-_x", "\"1234...\""},
        {"a token with blanks", "  123456:AAH ", "\"  12...\""},
        {"the URL form", "bot123456:AAHsecret", "\"bot1...\""},
        {"after other text", "token=1:a", "\"toke...\""},
        {"after a name and a colon", "bob:123456:AAHsecret", "\"bob:...\""},
        {"after a colon in brackets that close", "[x]:123456:AAHsecret", "\"[x]:...\""},
        {"after a colon, with a bot id of five digits", "a:12345:AAHsecret", "\"a:12...\""},
        {"after a name and a dot", "name.123456:AAHsecret", "\"name...\""},
        {"after a dot, with a bot id of five digits", "a.12345:AAHsecret", "\"a.12...\""},
        {"after an opening bracket", "[123456:AAHsecret", "\"[123...\""},
        {"an IPv4 address of three-digit numbers and port", "192.168.100.200:8787", "\"192.168.100.200:8787\""},
        {"shortest", "1:a", "\"1:a\""},
        {"a name", "Bad Name", "\"Bad Name\""},
        {"a host and port", "localhost:8787", "\"localhost:8787\""},
        {"an IPv4 address and port", "127.0.0.1:8787", "\"127.0.0.1:8787\""},
        {"an IPv6 address and port", "[2001:db8::1]:80", "\"[2001:db8::1]:80\""},
        {"an IPv6 address with groups of digits", "[2001:db8::1:0]:80", "\"[2001:db8::1:0]:80\""},
        {"an IPv6 address of four-digit groups", "[2001:db8::1234:abcd]:80", "\"[2001:db8::1234:abcd]:80\""},
        {"an IPv6 address and port without brackets", "::1:8787", "\"::1:8787\""},
        {"a secret of digits", "123:456789", "\"123:...\""},
        {"a colon after the digits alone", "123456:", "\"123456:\""},
        {"a colon before a dot", "123:.x", "\"123:.x\""},
        {"a control character is still escaped", "1:\tsecret", "\"1:\\tsecret\""},
        {"escaped within the mask", "\t123:abc", "\"\\t123...\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_value(c.text), c.shown);
    }
}

// Every place that quotes a name or a value back, given a token where the name goes.
class MaskedInEveryPlace : public testing::ConfigFixture {
protected:
    static constexpr std::string_view secret = "123456:AAHsecretSECRET";
    // The mask is the token's first four characters followed by ..., quoted.
    static constexpr std::string_view masked_secret = "\"1234...\"";

    // A file whose one agent is named with the token.
    fs::path file_named_by_the_token() {
        // The token sits in the name field, while the token field holds the short 1:a, so the name
        // is the only bad value in the file.
        return write("agents.toml", "[[agents]]\nname = \"" + std::string(secret) + "\"\ntoken = \"1:a\"\n");
    }
    // A configuration with one agent named planner, for the checks that compare a given name
    // against it.
    static Config one_agent() {
        Config config;
        config.agents.push_back(
            AgentConfig{*AgentId::parse("planner"), "1:a", std::nullopt, std::nullopt, std::nullopt});
        return config;
    }
    // Flattens the error into one string with parts joined by ": ", so every part is searched.
    static std::string error_of(const Error& error) { return error.joined(": "); }

    // One context shared by the registry's HTTP client and the doctor runs.
    boost::asio::io_context ctx_;
};

// Each case produces the text one place would show when given the token as a name or a value. The
// loop below checks all of them in the same way.
TEST_F(MaskedInEveryPlace, ATokenGivenAsANameOrAValue) {
    const std::string token(secret);
    struct Case {
        std::string_view place;
        std::function<std::string()> shown;
    };
    const Case cases[] = {
        {"the name rule", [&] { return error_of(AgentId::parse(token).error()); }},
        {"a file's agent name, as the hub's watcher and the doctor report it",
         [&] { return error_of(load_config(file_named_by_the_token()).error()); }},
        {"a file's primary",
         [&] { return error_of(load_config(write("p.toml", "[server]\nprimary = \"" + token + "\"\n")).error()); }},
        {"a numbered agent's name in the environment",
         [&] {
             set("TELEGRAM_AGENT_1_TOKEN", "1:a");
             set("TELEGRAM_AGENT_1_NAME", token);
             set("TELEGRAM_AGENT_2_TOKEN", "2:b");
             // A bad name in the environment does not stop loading, so it surfaces only as the
             // first captured log line.
             testing::LogLines log;
             EXPECT_TRUE(load_config(std::nullopt));
             ::unsetenv("TELEGRAM_AGENT_1_TOKEN");
             ::unsetenv("TELEGRAM_AGENT_1_NAME");
             ::unsetenv("TELEGRAM_AGENT_2_TOKEN");
             return log.lines().at(0);
         }},
        {"--add-agent TOKEN --token NAME",
         [&] {
             // The token is passed where the agent name goes and planner where the token goes, as
             // if the two flags were swapped.
             return error_of(add_agent(fs::path("new.toml"), token, "planner", std::nullopt, std::nullopt).error());
         }},
        {"the bridge's --agent check",
         [&] { return error_of(check_agent_name(one_agent(), token, fs::path("agents.toml")).error()); }},
        {"the registry lookup of a tool call",
         [&] {
             auto registry = Registry::create(one_agent(), std::make_shared<telegram::Hub>(),
                                              net::HttpClient::create(ctx_.get_executor()));
             // The token arrives as the agent query parameter of the request path.
             const mcp::CallContext context{mcp::HttpRequestInfo{"/mcp?agent=" + token}};
             return server::ToolServer::create(nullptr, registry)->resolve_agent(context).error().text();
         }},
        {"the doctor report",
         [&] {
             std::string report;
             DoctorOptions options{.write = [&](std::string_view piece) { report += piece; }};
             // The whole doctor report is gathered through the write callback and searched, with a
             // 5 s deadline.
             testing::run_with_deadline(
                 ctx_, write_doctor_report(Cli{file_named_by_the_token(), RunMode::Doctor{}}, std::move(options)), 5s);
             return report;
         }},
        {"the doctor's hub address",
         [&] {
             std::string report;
             DoctorOptions options{.write = [&](std::string_view piece) { report += piece; }};
             // Here the token is the hub's http_addr rather than an agent name, and the file's one
             // agent is well formed.
             const auto file = write("addr.toml", "[server]\nhttp_addr = \"" + token +
                                                      "\"\n[[agents]]\nname = \"a\"\ntoken = \"1:a\"\n");
             options.registry.api.api_base = "http://127.0.0.1:1";  // refused at once, off no machine
             testing::run_with_deadline(ctx_, write_doctor_report(Cli{file, RunMode::Doctor{}}, std::move(options)),
                                        5s);
             // The plain line shows the mask without quotes; the address error below it, with them.
             EXPECT_NE(report.find("  hub addr: 1234...\n"), std::string::npos) << report;
             return report;
         }},
        {"an unrecognised argument", [&] { return error_of(parse_args({token}).error()); }},
        {"--idle-shutdown",
         [&] {
             return error_of(parse_args({"--idle-shutdown", token}).error());
         }},
        {"a listen address", [&] { return error_of(parse_listen_addr(token).error()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        // Each place must show the mask. Neither the token's digits-and-colon prefix nor the word
        // "secret" may appear anywhere in its text.
        const std::string shown = c.shown();
        EXPECT_NE(shown.find(masked_secret), std::string::npos) << shown;
        EXPECT_EQ(shown.find("123456:AAH"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace quorvex
