// Reading standard input without waiting, as the bridge's relay does: what one
// look at the input gives for what the client has written so far.
#include <unistd.h>

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "mcp/stdio_transport.hpp"
#include "support/drain_fd.hpp"

namespace quorvex::mcp {
namespace {

struct Look {
    bool waits = false;
    std::optional<std::string> method{};  // of the payload's one message; none: the end
};

TEST(StdioTransportPoll, EachLookTakesOneWholeMessageOrSaysItWouldWait) {
    struct Case {
        std::string_view name;
        std::string input;
        bool closed;
        std::vector<Look> looks;
        std::string answered{};  // what the transport itself wrote back
        std::string later{};     // written after the first look
    };
    const std::string ping_line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    const Case cases[] = {
        {"nothing written yet", "", false, {{.waits = true}}},
        {"half a line waits for its end", ping_line.substr(0, 10), false, {{.waits = true}, {.waits = true}}},
        {"what comes after a look that waited is read once the input is ready", ping_line.substr(0, 10), false,
         {{.waits = true}, {.method = "ping"}, {.waits = true}}, "", ping_line.substr(10) + "\n"},
        {"two lines in one read come one per look", ping_line + "\n" + note + "\r\n", false,
         {{.method = "ping"}, {.method = "notifications/initialized"}, {.waits = true}}},
        {"blank lines are skipped", "\n  \n" + ping_line + "\n", false, {{.method = "ping"}, {.waits = true}}},
        {"a line that is not JSON is answered and skipped", "nope\n" + ping_line + "\n", false,
         {{.method = "ping"}, {.waits = true}},
         R"({"error":{"code":-32700,"message":"Parse error: the input is not valid JSON"},"id":null,"jsonrpc":"2.0"})"},
        {"the end of input after the last line", ping_line + "\n", true, {{.method = "ping"}, {.waits = true}, {}, {}}},
        // The read that took the line did not see the end yet: that takes a wait.
        {"a last line without its end still counts", ping_line, true, {{.waits = true}, {.method = "ping"}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::write(in[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        if (c.closed) ::close(in[1]);
        {
            boost::asio::io_context ctx;
            auto transport = std::make_shared<StdioTransport>(ctx.get_executor(), in[0], out[1]);
            for (std::size_t k = 0; k < c.looks.size(); ++k) {
                const auto& expected = c.looks[k];
                auto look = transport->poll_receive();
                if (k == 0 && !c.later.empty()) {
                    ASSERT_EQ(::write(in[1], c.later.data(), c.later.size()), static_cast<ssize_t>(c.later.size()));
                }
                ASSERT_TRUE(look) << look.error().report();
                EXPECT_EQ(look->waits, expected.waits);
                if (look->waits && k + 1 < c.looks.size()) {
                    // As the relay does: the next look comes once the input is ready, or
                    // (when nothing more comes) after a while.
                    transport->when_readable([] {});
                    ctx.run_for(std::chrono::milliseconds(200));
                    ctx.restart();
                }
                if (expected.waits) continue;
                ASSERT_EQ(look->payload.has_value(), expected.method.has_value());
                if (expected.method) {
                    EXPECT_EQ(look->payload->messages.at(0).method(), *expected.method);
                }
            }
            transport->release();
        }  // the runtime goes first, and with it any wait still holding the transport
        ::close(out[1]);
        const std::string answers = quorvex::testing::drain(out[0]);
        EXPECT_EQ(answers, c.answered.empty() ? "" : c.answered + "\n");
        for (int fd : {in[0], out[0]}) ::close(fd);
        if (!c.closed) ::close(in[1]);
    }
}

}  // namespace
}  // namespace quorvex::mcp
