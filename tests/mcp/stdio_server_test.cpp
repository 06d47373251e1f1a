/*
 * Drives a StdioServer through two pipes, as a client would over standard input and output: the
 * fixture writes request lines into one pipe and reads answer lines from the other. The server
 * only makes progress while the test runs its io_context, so every wait runs that context in short
 * slices, with a reader thread where the test must block on the answers. Each session follows one
 * order: open the pipes, handshake() so that start() consumes initialize and initialized, spawn
 * serve(), exchange lines, end the input, then finish_serving(). Reopening gives each case of a
 * table a fresh server on fresh pipes.
 */
#include "mcp/stdio_server.hpp"

#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <functional>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/drain_fd.hpp"
#include "support/json_texts.hpp"
#include "support/test_tools.hpp"

namespace quorvex::mcp {
namespace {
namespace asio = boost::asio;

// A StdioServer over two pipes: the test writes the client's lines and reads the server's.
class StdioServerTest : public ::testing::Test {
protected:
    StdioServerTest() { open(); }
    ~StdioServerTest() override { close(); }
    // The server is given the read end of the request pipe and the write end of the answer pipe;
    // the test keeps only to_server_[1] to write and from_server_[0] to read.
    void open(StdioLimits limits = {}) {
        EXPECT_EQ(::pipe(to_server_), 0);
        EXPECT_EQ(::pipe(from_server_), 0);
        // Lines are written whole before the server runs: room for one of a few hundred KiB.
        EXPECT_GE(::fcntl(to_server_[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
        server_ = std::make_unique<StdioServer>(io_.get_executor(), tools_, to_server_[0], from_server_[1], limits);
        ::close(to_server_[0]);
        ::close(from_server_[1]);
    }
    // The input is ended first, so the server sees end of input before its answer pipe loses its
    // reader.
    void close() {
        end_input();
        ::close(from_server_[0]);
    }
    // A new server on new pipes, for the next case of a table.
    void reopen(StdioLimits limits = {}) {
        // The old server is destroyed before new pipes are made, and both flags are cleared:
        // finish_serving stops as soon as serving_done_ is true, so a stale value would end it at
        // once.
        close();
        server_.reset();
        serving_done_ = served_ = false;
        open(limits);
    }
    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        // A blocking write in one call: the server cannot read while the test is writing, so the
        // whole line must fit in the pipe sized by open().
        ASSERT_EQ(::write(to_server_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void end_input() {
        // The -1 guard makes a second call a no-op, as when a test ended the input and the
        // destructor calls close() again.
        if (to_server_[1] >= 0) ::close(to_server_[1]);
        to_server_[1] = -1;
    }
    // The server's next line, read on another thread while the io_context runs.
    Json read_answer() {
        std::string line;
        std::atomic<bool> done = false;
        std::thread reader([&] {
            char c;
            while (::read(from_server_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline && !done) {
            // run_for returns once the context runs out of work, and a stopped context must be
            // restarted before it runs again.
            io_.restart();
            io_.run_for(std::chrono::milliseconds(5));
        }
        if (!done) ::close(from_server_[1]);  // cannot happen unless the server is stuck; fails the parse below
        reader.join();
        // Parsing without exceptions: an empty or cut line yields a discarded value that compares
        // unequal to any expected answer.
        return Json::parse(line, nullptr, false);
    }
    void handshake(const std::string& version = "2025-11-25") {
        // Both handshake lines are written before start() runs; they fit in the pipe, and start()
        // reads them in order.
        write_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
                   R"("}})");
        write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        ASSERT_TRUE(testing::run_with_deadline(io_, server_->start()));
        EXPECT_EQ(read_answer()["result"]["protocolVersion"], version);
        // serve() is spawned only after start() has completed; the handler records success, and
        // the exception pointer is not looked at.
        asio::co_spawn(io_, server_->serve(), [this](std::exception_ptr, Result<void> result) {
            served_ = result.has_value();
            serving_done_ = true;
        });
    }
    // Runs until serve() has returned; true when it returned success.
    bool finish_serving() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        io_.restart();
        while (!serving_done_ && std::chrono::steady_clock::now() < deadline)
            io_.run_one_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(serving_done_);
        return served_;
    }
    // Set only by the completion handler of serve() in handshake().
    bool serving_done_ = false;
    bool served_ = false;

    asio::io_context io_;
    // Index 0 is the read end and 1 the write end; -1 marks an end this fixture has closed or not
    // yet opened.
    int to_server_[2] = {-1, -1};
    int from_server_[2] = {-1, -1};
    // One TestTools object outlives reopen(), so each server of a table shares it and whatever it
    // counts.
    std::shared_ptr<testing::TestTools> tools_ = std::make_shared<testing::TestTools>();
    std::unique_ptr<StdioServer> server_;
};

// Each bad line must get its own error answer, with the request's id where the line could be read
// and null where it could not, and the session must still answer a ping and end with success.
TEST_F(StdioServerTest, MalformedInputIsAnsweredAndTheSessionGoesOn) {
    handshake();
    struct Case {
        std::string_view name;
        std::string line;
        Json id;
        int code;
        std::string message;
    } cases[] = {
        {"not json", "hello", nullptr, PARSE_ERROR, "Parse error: the input is not valid JSON"},
        {"too deep", std::string(129, '[') + std::string(129, ']'), nullptr, PARSE_ERROR,
         "Parse error: input nests too deeply"},
        {"too many values", testing::request_of_values(MAX_JSON_VALUES + 1), nullptr, PARSE_ERROR,
         "Parse error: the message holds more than 100000 values"},
        {"not a message", R"({"jsonrpc":"2.0","id":4})", 4, INVALID_REQUEST,
         "Invalid Request: a response holds exactly one of result and error"},
        {"batch after 2025-03-26", R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])", nullptr, INVALID_REQUEST,
         "Invalid Request: batches are not supported by the negotiated protocol version"},
        {"unknown method", R"({"jsonrpc":"2.0","id":6,"method":"sampling/anything"})", 6, METHOD_NOT_FOUND,
         "sampling/anything"},
        {"tool failure", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"fail"}})", 7,
         INTERNAL_ERROR, "this tool always fails"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_line(c.line);
        const Json answer = read_answer();
        EXPECT_EQ(answer["id"], c.id);
        EXPECT_EQ(answer["error"], (Json{{"code", c.code}, {"message", c.message}}));
    }
    write_line(R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
    EXPECT_EQ(read_answer(), (Json{{"jsonrpc", "2.0"}, {"id", 8}, {"result", Json::object()}}));
    end_input();
    EXPECT_TRUE(finish_serving());
}

// The reader first waits for the next line on its own thread, briefly; lines that
// come later, and the end of input, still reach it through the reactor.
TEST_F(StdioServerTest, InputAfterAPauseIsStillRead) {
    handshake();
    // Each line comes 20 ms after the last answer, after the reader's brief wait on its own
    // thread, so it must arrive by way of the reactor.
    for (int id : {1, 2}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_line(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id));
        EXPECT_EQ(read_answer(), (Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}}));
    }
    // The input ends from another thread while finish_serving is running the context, so end of
    // input also has to arrive by way of the reactor.
    std::thread ender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        end_input();
    });
    const bool served = finish_serving();
    ender.join();
    EXPECT_TRUE(served);
}

TEST_F(StdioServerTest, TheEndOfInputCancelsRunningCalls) {
    handshake();
    // Two calls of the wait tool that never finish by themselves: the first is cancelled by the
    // notification, the second is still running when the input ends.
    write_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})");
    write_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait"}})");
    write_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    write_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})");
    EXPECT_EQ(read_answer()["id"], 3);  // the cancelled call is never answered
    end_input();
    EXPECT_TRUE(finish_serving());
    // Both wait calls are expected to show in the tools' guards count: the cancelled one and the
    // one cut off by the end of input.
    EXPECT_EQ(tools_->guards()->load(), 2);
}

// Versions that allow batches answer a batch, its invalid members included, with one array on one line.
TEST_F(StdioServerTest, ABatchIsAnsweredWithOneArray) {
    struct Case {
        std::string_view name;
        std::string version;
        std::string line;
        Json answer;
    } cases[] = {
        {"an invalid member, 2025-03-26", "2025-03-26",
         R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"id":2,"method":"ping"},5])",
         Json::parse(
             R"([{"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""}},)"
             R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message must be a JSON object"}},)"
             R"({"jsonrpc":"2.0","id":1,"result":{}}])")},
        {"only invalid members, 2024-11-05", "2024-11-05", R"([1,{"jsonrpc":"1.0","id":"x","method":"ping"}])",
         Json::parse(
             R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message must be a JSON object"}},)"
             R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""}}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handshake(c.version);
        write_line(c.line);
        EXPECT_EQ(read_answer(), c.answer);
        // The next line answers the next request: nothing of the batch came apart.
        write_line(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
        EXPECT_EQ(read_answer(), (Json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", Json::object()}}));
        end_input();
        EXPECT_TRUE(finish_serving());
        // The input of this server has ended, so the next case needs a new server, which reopen()
        // also sets up after the last case for the destructor to close.
        reopen();
    }
}

// A client that writes and never reads: the server stops reading once enough answers wait,
// whoever made them (a tool, the session, or the transport for a line that is not JSON),
// and every line is answered, in order, once the client reads again.
TEST_F(StdioServerTest, AClientThatDoesNotReadPausesReadingAndLosesNothing) {
    struct Case {
        std::string_view name;
        std::string_view version;
        std::function<std::string(int)> line;  // the k-th line the client writes
        std::function<Json(int)> answer;       // what answers it
    };
    const auto pong = [](int k) { return Json{{"jsonrpc", "2.0"}, {"id", k}, {"result", Json::object()}}; };
    const Case cases[] = {
        {.name = "requests the session answers",
         .version = "2025-11-25",
         .line = [](int k) { return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", k); },
         .answer = pong},
        {.name = "lines that are not JSON, answered by the transport",
         .version = "2025-11-25",
         .line = [](int k) { return fmt::format("garbage {}", k); },
         .answer =
             [](int) {
                 return Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the )"
                                    R"(input is not valid JSON"}})");
             }},
        {.name = "batches the negotiated version refuses",
         .version = "2025-06-18",
         .line = [](int k) { return fmt::format(R"([{{"jsonrpc":"2.0","id":{},"method":"ping"}}])", k); },
         .answer =
             [](int) {
                 return Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid )"
                                    R"(Request: batches are not supported by the negotiated protocol version"}})");
             }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A 64 KiB answer queue, so the server stops reading long before the 200000-line bound.
        reopen(StdioLimits{.queued_answer_bytes = 64 * 1024});
        handshake(std::string{c.version});
        // The input becomes non-blocking only after the handshake: a full pipe must now fail the
        // write instead of blocking the one thread that also has to run the server.
        ASSERT_EQ(::fcntl(to_server_[1], F_SETFL, ::fcntl(to_server_[1], F_GETFL) | O_NONBLOCK), 0);
        constexpr int bound = 200000;
        int sent = 0;
        int refused = 0;  // writes refused in a row, each after the server had run all it could
        // Fifty refusals in a row, each after polling every ready handler and a 200 µs pause,
        // count as the server having stopped reading.
        while (sent < bound && refused < 50) {
            const std::string line = c.line(sent + 1) + "\n";
            const auto n = ::write(to_server_[1], line.data(), line.size());
            if (n == static_cast<ssize_t>(line.size())) {
                ++sent;
                refused = 0;
                continue;
            }
            ASSERT_EQ(n, -1);  // a line is far shorter than the pipe's atomic limit
            ++refused;
            io_.restart();
            // poll runs only handlers that are ready now and never blocks, so the server gets its
            // turn without the test waiting on it.
            io_.poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_LT(sent, bound) << "the server kept reading although nobody read its answers";
        EXPECT_GT(sent, 1000);  // the pipes and the queue hold this much at least

        std::set<int> order_errors;
        int answered = 0;
        std::atomic<bool> done = false;
        std::thread reader([&] {
            quorvex::testing::read_lines(
                from_server_[0], [&] { return answered < sent; },
                [&](std::string_view line) {
                    const Json answer = Json::parse(line, nullptr, false);
                    if (answer != c.answer(answered + 1)) order_errors.insert(answered + 1);
                    ++answered;
                });
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            io_.restart();
            io_.run_for(std::chrono::milliseconds(5));
        }
        // The input ends only after every answer was read, so serve() ends because its input ended
        // and must report success.
        end_input();
        EXPECT_TRUE(finish_serving());
        reader.join();
        EXPECT_EQ(answered, sent);
        EXPECT_TRUE(order_errors.empty()) << "first answer out of order: " << *order_errors.begin();
    }
}

// start() must fail, with the given text, whenever the input ends or goes wrong before both
// initialize and notifications/initialized have arrived.
TEST(StdioServerStart, FailsWithoutAHandshake) {
    struct Case {
        std::string_view name;
        std::string input;
        std::string error;
    } cases[] = {
        {"input ends first", "", "standard input ended before the client initialized the session"},
        {"another request first",
         R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
         "\n",
         "the client's first message was not an initialize request"},
        {"initialize refused",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
         "\n",
         "the client's initialize request was refused"},
        {"input ends after initialize",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
         "\n",
         "standard input ended before the client initialized the session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        // The whole input is written and its write end closed before start() runs, so the server
        // sees the end of input right after these lines.
        ASSERT_EQ(::write(in[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        ::close(in[1]);
        asio::io_context io;
        StdioServer server{io.get_executor(), std::make_shared<testing::TestTools>(), in[0], out[1]};
        auto started = testing::run_with_deadline(io, server.start());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text(), c.error);
        // in[1] was already closed after the write, so only the other three ends remain.
        for (int fd : {in[0], out[0], out[1]}) ::close(fd);
    }
}

}  // namespace
}  // namespace quorvex::mcp
