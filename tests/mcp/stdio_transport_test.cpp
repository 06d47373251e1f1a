// The stdio transport over the descriptors it is given: they are read and
// written without waiting, and left as the transport found them. What each
// receive() gives for what the client has written so far, looked at without
// waiting: by running only what is ready.
#include "mcp/stdio_transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"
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

using ReceiveResult = Result<std::optional<Payload>>;

// One receive() at a time, run on the test's io_context only as far as the test says.
class Receiver {
public:
    Receiver(boost::asio::io_context& ctx, std::shared_ptr<StdioTransport> transport)
        : ctx_(ctx), transport_(std::move(transport)) {}

    // Runs what is ready now, without waiting for anything: the receive's result once it has
    // completed, none while it waits. A look after a result starts the next receive().
    std::optional<ReceiveResult> look() {
        start();
        ctx_.restart();
        while (!*done_ && ctx_.poll() > 0) {
        }
        return take();
    }
    // Runs until the receive has completed, or `limit` has passed.
    std::optional<ReceiveResult> within(std::chrono::milliseconds limit) {
        start();
        ctx_.restart();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!*done_ && std::chrono::steady_clock::now() < deadline) ctx_.run_one_for(limit);
        return take();
    }

private:
    void start() {
        if (started_) return;
        started_ = true;
        *done_ = false;
        boost::asio::co_spawn(
            ctx_,
            [](std::shared_ptr<StdioTransport> transport, std::shared_ptr<std::optional<ReceiveResult>> into,
               std::shared_ptr<bool> done) -> boost::asio::awaitable<void> {
                auto received = co_await transport->receive();
                into->emplace(std::move(received));
                *done = true;
            }(transport_, result_, done_),
            boost::asio::detached);
    }
    std::optional<ReceiveResult> take() {
        if (!*done_) return std::nullopt;
        started_ = false;
        return std::exchange(*result_, std::nullopt);
    }

    boost::asio::io_context& ctx_;
    std::shared_ptr<StdioTransport> transport_;
    std::shared_ptr<std::optional<ReceiveResult>> result_ = std::make_shared<std::optional<ReceiveResult>>();
    std::shared_ptr<bool> done_ = std::make_shared<bool>(false);
    bool started_ = false;
};

Json pong() { return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}}; }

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
            Receiver receiver{ctx, transport};
            EXPECT_FALSE(receiver.look()) << "an empty input must not block";
            ASSERT_EQ(::write(s.client_in, (ping_line + "\n").data(), ping_line.size() + 1),
                      static_cast<ssize_t>(ping_line.size() + 1));
            auto look = receiver.within(std::chrono::seconds(5));
            ASSERT_TRUE(look);
            ASSERT_TRUE(*look);
            ASSERT_TRUE(**look);
            EXPECT_EQ((**look)->messages.front().method(), "ping");
            auto sent = quorvex::testing::run_with_deadline(ctx, transport->send(pong()));
            EXPECT_TRUE(sent);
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
        Receiver receiver{ctx, transport};
        auto look = receiver.look();
        ASSERT_TRUE(look && *look && **look);
        EXPECT_EQ((**look)->messages.front().method(), "ping");
        look = receiver.look();  // a file is always ready
        ASSERT_TRUE(look && *look);
        EXPECT_FALSE(**look) << "the end of the file";
        auto sent = quorvex::testing::run_with_deadline(ctx, transport->send(pong()));
        EXPECT_TRUE(sent);
    }
    EXPECT_EQ(::fcntl(input, F_GETFL), in_before);
    EXPECT_EQ(::fcntl(output, F_GETFL), out_before);
    EXPECT_GT(::lseek(output, 0, SEEK_END), 0);
    ::close(input);
    ::close(output);
}

// Writes all of `text` to `fd`; nothing at all, not even a check of `fd`, when it is empty.
void write_all(int fd, const std::string& text) {
    if (text.empty()) return;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

struct Look {
    bool waits = false;
    std::optional<std::string> method{};  // of the payload's one message; none: the end
};

TEST(StdioTransportPoll, EachLookTakesOneWholeMessageOrSaysItWouldWait) {
    struct Case {
        std::string_view name;
        std::string input;
        bool closed;              // the client's end closed after `input`
        std::vector<Look> looks;  // `later` is written after the first
        std::string answered{};   // what the transport itself wrote back
        std::string later{};
    };
    const std::string ping_line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    const Case cases[] = {
        {.name = "nothing written yet", .input = "", .closed = false, .looks = {{.waits = true}}},
        {.name = "half a line waits for its end",
         .input = ping_line.substr(0, 10),
         .closed = false,
         .looks = {{.waits = true}, {.waits = true}}},
        {.name = "what comes after a look that waited is read once the input is ready",
         .input = ping_line.substr(0, 10),
         .closed = false,
         .looks = {{.waits = true}, {.method = "ping"}, {.waits = true}},
         .later = ping_line.substr(10) + "\n"},
        {.name = "two lines in one read come one per look",
         .input = ping_line + "\n" + note + "\r\n",
         .closed = false,
         .looks = {{.method = "ping"}, {.method = "notifications/initialized"}, {.waits = true}}},
        {.name = "blank lines are skipped",
         .input = "\n  \n" + ping_line + "\n",
         .closed = false,
         .looks = {{.method = "ping"}, {.waits = true}}},
        {.name = "a line that is not JSON is answered and skipped",
         .input = "nope\n" + ping_line + "\n",
         .closed = false,
         .looks = {{.method = "ping"}, {.waits = true}},
         .answered =
             R"({"error":{"code":-32700,"message":"Parse error: the input is not valid JSON"},"id":null,"jsonrpc":"2.0"})"},
        {.name = "the end of input after the last line",
         .input = ping_line + "\n",
         .closed = true,
         .looks = {{.method = "ping"}, {}, {}}},
        {.name = "a last line without its end still counts",
         .input = ping_line,
         .closed = true,
         .looks = {{.method = "ping"}, {}}},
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
            Receiver receiver{ctx, transport};
            for (std::size_t k = 0; k < c.looks.size(); ++k) {
                SCOPED_TRACE(k);
                const auto& expected = c.looks[k];
                auto look = receiver.look();
                if (k == 0) write_all(in[1], c.later);
                EXPECT_EQ(!look, expected.waits);
                EXPECT_TRUE(!look || look->has_value()) << look->error().report();
                const std::optional<std::string> method =
                    look && *look && **look ? std::optional<std::string>{(**look)->messages.at(0).method()}
                                            : std::nullopt;
                EXPECT_EQ(method, expected.method);
            }
            quorvex::testing::run_with_deadline(ctx, transport->close());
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
