// quorvex --connect as a user runs it, against a scripted hub on loopback.
#include <unistd.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

TEST(BridgeBinary, ConnectWithEmptyInputDeregistersUnderItsProcessId) {
    boost::asio::io_context ctx;
    // The work guard keeps run() on the serving thread from returning while the hub sits idle,
    // before the program connects.
    auto work = boost::asio::make_work_guard(ctx);
    // Every request gets a default ScriptedReply; the hub records each one for the checks below.
    testing::LoopbackServer hub{ctx.get_executor(),
                                [](const testing::ReceivedRequest&) { return testing::ScriptedReply{}; }};
    std::thread serving([&ctx] { ctx.run(); });
    testing::TempDir home;
    const std::string url = hub.base_url() + "/mcp";
    // --connect reads no configuration: a configuration file that does not exist does not matter.
    auto run = testing::run_program(QUORVEX_BINARY, {"--connect", url, "--agent", "Bob"},
                                    {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1",
                                     "TELEGRAM_AGENTS_FILE=" + (home / "missing.toml").string()},
                                    10s);
    // Release the guard, stop the loop, then join, so the hub's record of requests is read only
    // after its thread is done.
    work.reset();
    ctx.stop();
    serving.join();

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The bridge logs the URL it connects to, with the agent name added as a query.
    EXPECT_NE(run.err.find(" INFO quorvex::http: bridging stdio to " + url + "?agent=Bob\n"), std::string::npos)
        << run.err;
    const auto requests = hub.requests();
    // With empty input only two requests go out: a heartbeat POST, then the DELETE that
    // deregisters.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[1].method, "DELETE");
    const std::string prefix = "/clients/";
    ASSERT_TRUE(requests[1].target.starts_with(prefix));
    const std::string id = requests[1].target.substr(prefix.size());
    // The heartbeat and the deregistration name the same client id.
    EXPECT_EQ(requests[0].target, prefix + id + "/heartbeat");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    // getpid() here is the test's own process, which launches the program.
    EXPECT_NE(id, std::to_string(::getpid()));  // the bridge's own process id, not its parent's
}

}  // namespace
}  // namespace quorvex
