// The stdio transport over the descriptors it is given: they are read and
// written without waiting, and left as the transport found them. Reading
// without waiting, as the bridge's relay does: what one look at the input
// gives for what the client has written so far.
#include "mcp/stdio_transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/drain_fd.hpp"
#include "support/temp_dir.hpp"
#include "support/terminal.hpp"

namespace quorvex::mcp {
namespace {

// The input and output ends handed to the transport, and the client's ends of them.
struct Streams {
    int input = -1, output = -1;
    int client_in = -1, client_out = -1;  // written to the input, read from the output
};

Streams pipes() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    return {in[0], out[1], in[1], out[0]};
}

Streams sockets() {
    int in[2], out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, out) != 0)
        throw std::runtime_error("socketpair");
    return {in[0], out[0], in[1], out[1]};
}

// One terminal for both, as an MCP server started in a terminal has.
Streams terminal() {
    const auto t = testing::open_raw_terminal();
    return {t.program, t.program, t.user, t.user};
}

TEST(StdioTransportTest, TheGivenDescriptorsKeepTheirFlagsWhileInUseAndAfter) {
    const struct Case {
        const char* name;
        std::function<Streams()> make;
    } cases[] = {{"pipes", pipes}, {"sockets", sockets}, {"a terminal", terminal}};
    const std::string ping_line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Streams s = c.make();
        const int in_before = ::fcntl(s.input, F_GETFL);
        const int out_before = ::fcntl(s.output, F_GETFL);
        ASSERT_EQ((in_before | out_before) & O_NONBLOCK, 0);
        const auto unchanged = [&](const char* when) {
            EXPECT_EQ(::fcntl(s.input, F_GETFL), in_before) << when;
            EXPECT_EQ(::fcntl(s.output, F_GETFL), out_before) << when;
        };
        {
            boost::asio::io_context ctx;
            auto transport = std::make_shared<StdioTransport>(ctx.get_executor(), s.input, s.output);
            unchanged("once made");
            auto look = transport->poll_receive();
            ASSERT_TRUE(look);
            EXPECT_TRUE(look->waits) << "an empty input must not block";
            ASSERT_EQ(::write(s.client_in, (ping_line + "\n").data(), ping_line.size() + 1),
                      static_cast<ssize_t>(ping_line.size() + 1));
            bool ready = false;
            transport->when_readable([&] { ready = true; });
            ctx.run_for(std::chrono::seconds(5));
            ASSERT_TRUE(ready);
            look = transport->poll_receive();
            ASSERT_TRUE(look);
            ASSERT_TRUE(look->payload);
            EXPECT_EQ(look->payload->messages.front().method(), "ping");
            transport->write_message(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}});
            transport->release();
            char answer[256] = {};
            EXPECT_GT(::read(s.client_out, answer, sizeof answer - 1), 0);
            EXPECT_EQ(std::string(answer).back(), '\n');
            unchanged("after a read and a write");
        }
        unchanged("after the transport went");
        for (int fd : {s.input, s.output, s.client_in, s.client_out}) ::close(fd);
    }
}

TEST(StdioTransportTest, RegularFilesAreReadAndWrittenWithoutAWaitAndKeepTheirFlags) {
    testing::TempDir dir;
    const std::string ping_line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const int input = ::open((dir / "in").c_str(), O_RDWR | O_CREAT, 0600);
    const int output = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_EQ(::write(input, (ping_line + "\n").data(), ping_line.size() + 1),
              static_cast<ssize_t>(ping_line.size() + 1));
    ASSERT_EQ(::lseek(input, 0, SEEK_SET), 0);
    const int in_before = ::fcntl(input, F_GETFL);
    const int out_before = ::fcntl(output, F_GETFL);
    {
        boost::asio::io_context ctx;
        auto transport = std::make_shared<StdioTransport>(ctx.get_executor(), input, output);
        auto look = transport->poll_receive();
        ASSERT_TRUE(look && look->payload);
        EXPECT_EQ(look->payload->messages.front().method(), "ping");
        bool ready = false;
        transport->when_readable([&] { ready = true; });  // a file is always ready
        ctx.run_for(std::chrono::seconds(5));
        EXPECT_TRUE(ready);
        look = transport->poll_receive();
        ASSERT_TRUE(look);
        EXPECT_FALSE(look->waits);
        EXPECT_FALSE(look->payload) << "the end of the file";
        transport->write_message(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}});
        transport->release();
    }
    EXPECT_EQ(::fcntl(input, F_GETFL), in_before);
    EXPECT_EQ(::fcntl(output, F_GETFL), out_before);
    EXPECT_GT(::lseek(output, 0, SEEK_END), 0);
    ::close(input);
    ::close(output);
}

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
        {"what comes after a look that waited is read once the input is ready",
         ping_line.substr(0, 10),
         false,
         {{.waits = true}, {.method = "ping"}, {.waits = true}},
         "",
         ping_line.substr(10) + "\n"},
        {"two lines in one read come one per look",
         ping_line + "\n" + note + "\r\n",
         false,
         {{.method = "ping"}, {.method = "notifications/initialized"}, {.waits = true}}},
        {"blank lines are skipped", "\n  \n" + ping_line + "\n", false, {{.method = "ping"}, {.waits = true}}},
        {"a line that is not JSON is answered and skipped",
         "nope\n" + ping_line + "\n",
         false,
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
