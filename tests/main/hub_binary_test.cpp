// Hub mode as the built program runs it, up to the point where it would poll.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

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
        ASSERT_TRUE(result.err.ends_with(report)) << result.err;
        const std::string log = result.err.substr(0, result.err.size() - report.size());
        EXPECT_TRUE(log.ends_with("Z  INFO quorvex: loaded TELEGRAM_BOT_TOKEN\n")) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

}  // namespace
}  // namespace quorvex
