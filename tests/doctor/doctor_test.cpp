/*
 * Tests the doctor report from write_doctor_report by running it on an asio io_context against a
 * fake Telegram bot API and loopback servers that answer for the hub's /health endpoint.
 * DoctorTest collects every piece given to the write callback under a mutex. Tests can then
 * compare the joined report with golden text, and can also see what had been written when each
 * getMe request arrived. Each test writes agents.toml or sets environment variables before calling
 * report, which clears the earlier pieces. The last test runs the real binary and checks that it
 * exits with status 0 and puts the report on standard output.
 */
#include "doctor/doctor.hpp"

#include <mutex>

#include <map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/cli.hpp"
#include "config/load.hpp"
#include "support/async.hpp"
#include "support/config_fixture.hpp"
#include "support/fake_bot_api.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeBotApi;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::ScriptedReply;

// The closing section of every report that gets past the hub section; the {} slot takes the
// expected per-agent command lines, and the text is formatted at run time through fmt::runtime.
constexpr std::string_view mcp_section = "\nMCP client configuration\n"
                                         "  Give each client its own agent, for example:\n\n"
                                         "{}"
                                         "\n  Then add every bot above to one Telegram group, and turn privacy\n"
                                         "  mode off for each in @BotFather so they can read the conversation.\n";

// Binds port 0 so the system picks a free port, reads it, and closes the acceptor when probe
// leaves scope, which leaves a port with nothing listening on it.
std::uint16_t unused_port(asio::io_context& ctx) {
    asio::ip::tcp::acceptor probe{ctx, {asio::ip::make_address("127.0.0.1"), 0}};
    return probe.local_endpoint().port();
}

class DoctorTest : public testing::ConfigFixture {
protected:
    void SetUp() override {
        // The base SetUp runs first; XDG_CONFIG_HOME then points under root(), so the first place
        // searched is root/xdg/quorvex/agents.toml and the log path is root/xdg/quorvex/hub.log.
        ConfigFixture::SetUp();
        set("XDG_CONFIG_HOME", (root() / "xdg").string());
        // Only two tokens succeed: 1:good gets a user named good_bot, and 2:plain gets a bot user
        // with no username field; every other token gets 401 Unauthorized.
        bots_.respond("getMe", [](const FakeBotApi::Call& call) {
            if (call.token == "1:good") return FakeBotApi::ok(testing::bot_user_json(1, "good_bot"));
            if (call.token == "2:plain")
                return FakeBotApi::ok(nlohmann::json{{"id", 2}, {"is_bot", true}, {"first_name", "Plain"}});
            return FakeBotApi::refused(401, "Unauthorized");
        });
    }

    // The whole report, and the pieces as they were written.
    std::string report(std::optional<fs::path> config = fs::path("agents.toml")) {
        // Clearing first means each call returns only its own run, so a test that calls report in
        // a loop sees one report at a time.
        pieces_.clear();
        DoctorOptions options;
        // pieces_ is also read by written(), which a getMe responder calls while the report is
        // still being produced, so both sides take mutex_.
        options.write = [this](std::string_view piece) {
            std::scoped_lock lock{mutex_};
            pieces_.emplace_back(piece);
        };
        // Sends getMe requests to the fake API rather than to Telegram.
        options.registry.api.api_base = bots_.base_url();
        // A nullopt config means no --config path, so the doctor searches its default locations;
        // RunMode::Doctor selects the report mode.
        const Cli cli{std::move(config), RunMode::Doctor{}};
        // Drives the report coroutine on ctx_, bounded by a 10-second deadline so a stuck probe
        // cannot hang the suite.
        testing::run_with_deadline(ctx_, write_doctor_report(cli, std::move(options)), 10s);
        return written();
    }

    // Joins the pieces in the order they were written; it is safe to call while a report is in
    // progress.
    std::string written() {
        std::scoped_lock lock{mutex_};
        std::string out;
        for (const auto& piece : pieces_) out += piece;
        return out;
    }

    // The line that ends the hub section in each golden report, built from the XDG_CONFIG_HOME set
    // in SetUp.
    std::string log_line() const {
        return fmt::format("  log: {}\n", (root() / "xdg" / "quorvex" / "hub.log").string());
    }

    // ctx_ is declared before bots_ because bots_ is built from its executor, so ctx_ must exist
    // first and be destroyed last.
    asio::io_context ctx_;
    FakeBotApi bots_{ctx_.get_executor()};
    std::mutex mutex_;
    std::vector<std::string> pieces_;
};

// A fake hub answering /health with `body` (status 200).
ScriptedReply health(std::string body) { return ScriptedReply{.body = std::move(body)}; }

// With no path and no token in the environment, the report lists the XDG file and the two relative
// names, then stops at the no-tokens error with no bots or hub section.
TEST_F(DoctorTest, NothingConfiguredListsWhereItLookedAndEnds) {
    const auto text = report(std::nullopt);
    EXPECT_EQ(text, fmt::format("quorvex 0.5.0\n\n"
                                "configuration\n"
                                "  source:  nothing found\n"
                                "  looked in:\n"
                                "    {}\n"
                                "    telegram-agents.toml\n"
                                "    agents.toml\n"
                                "\n\u2717 {}\n",
                                (root() / "xdg" / "quorvex" / "agents.toml").string(), no_tokens_error().joined()));
    EXPECT_TRUE(text.find("\n\u2717 no bot tokens configured.") != std::string::npos);
}

// An explicit path that cannot be read names the file as the source, lists no searched places, and
// ends the report with the read error.
TEST_F(DoctorTest, ALoadErrorEndsTheReport) {
    EXPECT_EQ(report(fs::path("missing.toml")),
              "quorvex 0.5.0\n\n"
              "configuration\n"
              "  source:  config file missing.toml\n"
              "\n\u2717 reading config file missing.toml: No such file or directory (os error 2)\n");
}

// The token comes from TELEGRAM_BOT_TOKEN; the searched files are still listed, and the token
// value must not appear anywhere in the text.
TEST_F(DoctorTest, AnEnvironmentConfigurationStillListsTheFilesLookedIn) {
    set("TELEGRAM_BOT_TOKEN", "1:good");
    set("TELEGRAM_MCP_HTTP_ADDR", "localhost:1");
    const auto text = report(std::nullopt);
    EXPECT_TRUE(text.starts_with("quorvex 0.5.0\n\nconfiguration\n  source:  TELEGRAM_BOT_TOKEN\n  looked in:\n"))
        << text;
    EXPECT_EQ(text.find("1:good"), std::string::npos) << "a token in the report";
}

// The three servers play a port held by a non-hub (404), a hub on an older version with two
// clients and a running idle timer, and a current hub whose idle shutdown is off ("-").
TEST_F(DoctorTest, GoldenReports) {
    LoopbackServer not_a_hub{ctx_.get_executor(), [](const ReceivedRequest&) {
                                 return ScriptedReply{.status = 404, .body = "<html>Not Found</html>"};
                             }};
    LoopbackServer old_hub{ctx_.get_executor(), [](const ReceivedRequest&) {
                               return health("quorvex 0.4.2 agents=[good] clients=2 idle_after=600 idle_for=37\n");
                           }};
    LoopbackServer hand_started{ctx_.get_executor(), [](const ReceivedRequest&) {
                                    return health(
                                        "quorvex 0.5.0 agents=[good, bad] clients=0 idle_after=- idle_for=-\n");
                                }};
    // Nothing listens here, which gives the "not running" outcome.
    const std::uint16_t nothing = unused_port(ctx_);

    // In the bots column, names are padded to 12 characters and followed by one space: "good" gets
    // 9 spaces (4+9=13), while "averylongname" (13) and "twelve_chars" (12) each get just one. A
    // hostname such as localhost:8787 is rejected as a listen address.
    const struct {
        std::string_view name;
        std::string agents;  // [[agents]] entries
        std::string http_addr;
        std::string bots;   // the expected lines of the bots section
        std::string hub;    // the expected lines of the hub section, before the log line
        std::string names;  // the expected commands
    } cases[] = {
        {"an unparsable http_addr", "good", "localhost:8787", "  \u2713 good         @good_bot\n",
         "  \u2717 \"localhost:8787\" is not a valid listen address (host:port): invalid socket address syntax\n",
         "    quorvex --agent good\n"},
        {"not running", "good", fmt::format("127.0.0.1:{}", nothing), "  \u2713 good         @good_bot\n",
         "  \u00b7 not running; the first agent to start will bring one up\n", "    quorvex --agent good\n"},
        {"not a hub", "good", fmt::format("127.0.0.1:{}", not_a_hub.port()), "  \u2713 good         @good_bot\n",
         fmt::format("  \u2717 127.0.0.1:{} is held by something that is not a hub. Free the port, or set a "
                     "different one under [server] http_addr.\n",
                     not_a_hub.port()),
         "    quorvex --agent good\n"},
        {"another version", "good", fmt::format("127.0.0.1:{}", old_hub.port()), "  \u2713 good         @good_bot\n",
         fmt::format("  ! running at 127.0.0.1:{}, but on 0.4.2 rather than 0.5.0. It serves the older code until "
                     "restarted \u2014 close every agent, then start one again.\n"
                     "  clients:  2 bridge process(es) currently connected\n"
                     "  idle shutdown: armed at 600s \u2014 idle for 37s; will exit if that reaches 600s with "
                     "nothing connected\n",
                     old_hub.port()),
         "    quorvex --agent good\n"},
        {"no username, and a name of 12 characters or more", "plain,averylongname,twelve_chars",
         fmt::format("127.0.0.1:{}", nothing),
         "  \u2713 plain        @(no username)\n"
         "  \u2717 averylongname Telegram API error on getMe: Unauthorized\n"
         "  \u2717 twelve_chars Telegram API error on getMe: Unauthorized\n",
         "  \u00b7 not running; the first agent to start will bring one up\n",
         "    quorvex --agent plain\n    quorvex --agent averylongname\n    quorvex --agent twelve_chars\n"},
        {"one good and one refused bot, a hand-started hub", "good,bad",
         fmt::format("127.0.0.1:{}", hand_started.port()),
         "  \u2713 good         @good_bot\n"
         "  \u2717 bad          Telegram API error on getMe: Unauthorized\n",
         fmt::format("  \u2713 running at 127.0.0.1:{} \u2014 agents started now will join it\n"
                     "  clients:  0 bridge process(es) currently connected\n"
                     "  idle shutdown: off (started with a hand-run --hub, or an older build)\n",
                     hand_started.port()),
         "    quorvex --agent good\n    quorvex --agent bad\n"},
    };
    // Only 1:good and 2:plain are accepted by the fake API. The other agents get distinct rejected
    // tokens, so the leak check below looks for each value separately.
    const std::map<std::string, std::string> tokens{{"good", "1:good"},
                                                    {"plain", "2:plain"},
                                                    {"bad", "3:bad"},
                                                    {"averylongname", "4:bad"},
                                                    {"twelve_chars", "5:bad"}};
    // The server section comes first, then one [[agents]] entry per comma-separated name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = fmt::format("[server]\nhttp_addr = \"{}\"\n", c.http_addr);
        std::string names;
        // Using `<=` lets the last name be read. For "good,bad": the comma at 4 gives "good" and
        // start becomes 5; find returns npos, min gives 8, so "bad" is read and start becomes 9,
        // which ends the loop.
        for (std::size_t start = 0; start <= c.agents.size();) {
            const auto end = std::min(c.agents.find(',', start), c.agents.size());
            const std::string name = c.agents.substr(start, end - start);
            file += fmt::format("\n[[agents]]\nname = \"{}\"\ntoken = \"{}\"\n", name, tokens.at(name));
            names += names.empty() ? name : ", " + name;
            start = end + 1;
        }
        // Overwrites the previous case's file, so each report sees only this case's agents.
        write(root() / "agents.toml", file);
        const auto text = report();
        // The expected order is the header, configuration (hub addr and the agents joined by ",
        // "), bots, then hub and the log line, then the MCP section with the commands.
        EXPECT_EQ(text, fmt::format("quorvex 0.5.0\n\n"
                                    "configuration\n"
                                    "  source:  config file agents.toml\n"
                                    "  hub addr: {}\n"
                                    "  agents:   {}\n"
                                    "\nbots\n{}"
                                    "\nhub\n{}{}",
                                    c.http_addr, names, c.bots, c.hub, log_line()) +
                            fmt::format(fmt::runtime(mcp_section), c.names));
        // Every token in the map, including ones this case did not use, must be absent from the
        // report.
        for (const auto& [name, token] : tokens) EXPECT_EQ(text.find(token), std::string::npos) << token;
    }
}

// Each /health body decides the lines after "running". With no clients= field there is no clients
// line. idle_after=- means shutdown is off. A numeric idle_for means it is counting down. When
// idle_for is "-" or absent, the line reads "has clients" if clients is above 0, and otherwise
// "just started".
TEST_F(DoctorTest, TheIdleShutdownLineFollowsTheStatusLine) {
    const struct {
        std::string_view line;
        std::string expected;  // the hub section after the "running" line
    } cases[] = {
        {"quorvex 0.5.0 clients=0 idle_after=- idle_for=-",
         "  clients:  0 bridge process(es) currently connected\n"
         "  idle shutdown: off (started with a hand-run --hub, or an older build)\n"},
        {"quorvex 0.5.0 idle_after=600 idle_for=12",
         "  idle shutdown: armed at 600s \u2014 idle for 12s; will exit if that reaches 600s with nothing "
         "connected\n"},
        {"quorvex 0.5.0 clients=3 idle_after=600 idle_for=-",
         "  clients:  3 bridge process(es) currently connected\n"
         "  idle shutdown: armed at 600s of no clients \u2014 has clients right now, so not counting down\n"},
        {"quorvex 0.5.0 clients=0 idle_after=60 idle_for=-",
         "  clients:  0 bridge process(es) currently connected\n"
         "  idle shutdown: armed at 60s of no clients \u2014 not counting down yet (just started)\n"},
        {"quorvex 0.5.0 idle_after=60",
         "  idle shutdown: armed at 60s of no clients \u2014 not counting down yet (just started)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The handler captures c by reference; c names an element of cases, which outlives the
        // server.
        LoopbackServer hub{ctx_.get_executor(), [&](const ReceivedRequest&) { return health(std::string(c.line)); }};
        write(root() / "agents.toml", fmt::format("[server]\nhttp_addr = \"127.0.0.1:{}\"\n\n[[agents]]\nname = "
                                                  "\"good\"\ntoken = \"1:good\"\n",
                                                  hub.port()));
        const auto text = report();
        const std::string running =
            fmt::format("\nhub\n  \u2713 running at 127.0.0.1:{} \u2014 agents started now will join it\n", hub.port());
        // Only the text between the running line and the log line is compared, so the bots section
        // and the MCP section are ignored.
        const auto at = text.find(running);
        ASSERT_NE(at, std::string::npos) << text;
        const auto rest = text.substr(at + running.size());
        EXPECT_EQ(rest.substr(0, rest.find("  log: ")), c.expected);
        hub.stop();
    }
}

// The port has nothing listening, so the hub section resolves at once. Each getMe reply is delayed
// 200ms, and the responder records the report text as it stood when the request arrived.
TEST_F(DoctorTest, EachLineIsWrittenBeforeTheNextBotIsAsked) {
    write(root() / "agents.toml",
          fmt::format("[server]\nhttp_addr = \"127.0.0.1:{}\"\n\n[[agents]]\nname = \"first\"\ntoken = \"1:good\"\n\n"
                      "[[agents]]\nname = \"second\"\ntoken = \"2:plain\"\n",
                      unused_port(ctx_)));
    std::vector<std::string> seen_at_call;
    bots_.respond("getMe", [&](const FakeBotApi::Call& call) {
        seen_at_call.push_back(written());
        return FakeBotApi::delayed(FakeBotApi::ok(testing::bot_user_json(call.token == "1:good" ? 1 : 2, "some_bot")),
                                   200ms);
    });
    const auto text = report();
    ASSERT_EQ(seen_at_call.size(), 2u);
    // When the first request arrives, the report has reached the "bots" heading and nothing more.
    EXPECT_TRUE(seen_at_call[0].ends_with("  agents:   first, second\n\nbots\n")) << seen_at_call[0];
    // By the second request, the first bot's line has already been written, so bots are asked one
    // at a time and each result is written as soon as it arrives.
    EXPECT_TRUE(seen_at_call[1].ends_with("\nbots\n  \u2713 first        @some_bot\n")) << seen_at_call[1];
    EXPECT_NE(text.find("  \u2713 second       @some_bot\n\nhub\n"), std::string::npos) << text;
    // The report arrives in many separate writes, not as one block at the end.
    EXPECT_GT(pieces_.size(), 8u);
}

// The doctor as a user runs it: the report on standard output, status 0 whatever it finds.
TEST(DoctorBinary, ReportsOnStandardOutputAndEndsWithStatusZero) {
    // A fresh temporary HOME and a fixed PATH mean the binary finds no user config; NO_COLOR keeps
    // colour codes out of the expected text.
    testing::TempDir home;
    const std::vector<std::string> env{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1"};
    // --doctor and --check must both print the no-config report and exit 0.
    for (const std::string option : {"--doctor", "--check"}) {
        SCOPED_TRACE(option);
        auto nothing = testing::run_program(QUORVEX_BINARY, {option}, env);
        EXPECT_FALSE(nothing.timed_out);
        EXPECT_EQ(nothing.status, 0);
        EXPECT_TRUE(nothing.out.starts_with("quorvex 0.5.0\n\nconfiguration\n  source:  nothing found\n  looked in:\n"))
            << nothing.out;
        EXPECT_NE(nothing.out.find("\n\u2717 no bot tokens configured."), std::string::npos);
        // Even an error in the report goes to standard output, never to standard error.
        EXPECT_EQ(nothing.err, "");
    }

    // A missing explicit config still exits 0, and the report ends with the read error.
    auto missing = testing::run_program(QUORVEX_BINARY, {"--doctor", "--config", "missing.toml"}, env);
    EXPECT_EQ(missing.status, 0);
    EXPECT_TRUE(
        missing.out.ends_with("\n\u2717 reading config file missing.toml: No such file or directory (os error 2)\n"))
        << missing.out;
}

}  // namespace
}  // namespace quorvex
