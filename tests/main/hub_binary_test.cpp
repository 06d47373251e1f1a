// Hub mode as the built program runs it, up to the point where it would poll.
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fifo.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

// Runs the built program twice, once with --hub and an address and once with only
// TELEGRAM_MCP_HTTP_ADDR set. Both must end as hub mode does on a host name: exit status 1,
// nothing on stdout, and the address error on stderr.
TEST(HubBinaryTest, TheHubRowOfTheDispatchRunsHubMode) {
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {"--hub with an address", {"--hub", "localhost:8787"}, {}},
        {"TELEGRAM_MCP_HTTP_ADDR without a mode option", {}, {"TELEGRAM_MCP_HTTP_ADDR=localhost:8787"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir home;
        // A temporary HOME and a token in the environment, so the configuration comes from the
        // environment and no user file is read.
        std::vector<std::string> env{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1",
                                     "TELEGRAM_BOT_TOKEN=123456:AAnot-a-real-token"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const auto result = testing::run_program(QUORVEX_BINARY, c.args, env);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        const std::string report =
            "Error: \"localhost:8787\" is not a valid listen address (host:port)\n\nCaused by:\n    invalid socket "
            "address syntax\n";
        // stderr is the log followed by the error report; cutting the report off leaves the log to
        // check alone.
        ASSERT_TRUE(result.err.ends_with(report)) << result.err;
        const std::string log = result.err.substr(0, result.err.size() - report.size());
        // The log holds exactly one line, the token load, after a timestamp ending in Z, so the
        // address is rejected before anything else is logged.
        EXPECT_TRUE(log.ends_with("Z  INFO quorvex: loaded TELEGRAM_BOT_TOKEN\n")) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// A hub started on an address already taken: it gets through the chat cache and
// ends at the bind, before any bot is polled.
class HubOnATakenPort : public ::testing::Test {
protected:
    // Runs the hub on the taken address and checks that it fails at the bind with os error 98; the
    // result is returned for further checks.
    testing::ProcessResult run_hub() {
        const std::vector<std::string> env{"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1",
                                           "TELEGRAM_BOT_TOKEN=1:a"};
        auto result = testing::run_program(QUORVEX_BINARY, {"--hub", address_}, env);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.ends_with("Error: binding " + address_ + "\n\nCaused by:\n    Address already in use "
                                         "(os error 98)\n"))
            << result.err;
        return result;
    }
    // Permission bits, setuid, setgid and sticky included; 0 when stat fails, so a missing path
    // never matches 0700.
    static unsigned mode_of(const std::filesystem::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    testing::TempDir home_;
    boost::asio::io_context io_;
    // Port 0 lets the system pick a free port; the acceptor holds it for the whole test, so the
    // hub's bind must fail.
    boost::asio::ip::tcp::acceptor taken_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    // Declared after taken_, so the port is known when this is built.
    std::string address_ = fmt::format("127.0.0.1:{}", taken_.local_endpoint().port());
};

// As in stdio mode: the configuration directory and its missing parents are the user's alone.
TEST_F(HubOnATakenPort, CreatesItsDirectoriesPrivate) {
    // Only the directories it leaves behind matter here; the run's own checks are in run_hub().
    run_hub();
    EXPECT_EQ(mode_of(home_.path() / ".config"), 0700u);
    EXPECT_EQ(mode_of(home_.path() / ".config/quorvex"), 0700u);
}

TEST_F(HubOnATakenPort, AFifoAtTheChatCacheIsWarnedAboutAndDoesNotHoldTheStart) {
    const auto dir = home_.path() / ".config/quorvex";
    std::filesystem::create_directories(dir);
    // A FIFO where the chat cache goes; opening a FIFO for reading blocks until a writer appears.
    testing::ReleasingFifo fifo(dir / "chats.json");
    // run_hub() must still reach the bind error without timing out.
    const auto result = run_hub();
    EXPECT_NE(result.err.find(fmt::format(" WARN quorvex::telegram::hub: could not read chat cache {}: it is not a "
                                          "regular file\n",
                                          fifo.path().string())),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace quorvex
