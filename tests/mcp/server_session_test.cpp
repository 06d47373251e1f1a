/*
 * Drives a ServerSession by hand: each test passes messages to handle and turns an io_context
 * until the answer callback has run. The tests check protocol version negotiation, the initialize
 * answer and the change to ready, default answers for other methods, and tool calls that are
 * cancelled. They also check calls run on a caller's strand, and that call arguments reach the
 * tool in place. SessionTest owns one io_context and a session over TestTools; some tests replace
 * that session with one over a tools object they keep, then initialize again.
 */
#include "mcp/server_session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/test_tools.hpp"

namespace quorvex::mcp {
namespace {

// Takes value() without a check, so every body passed here must convert to a valid Message.
Message message(const Json& body) { return std::move(to_message(body)).value(); }

// Builds a request with the given id and method; params default to an empty object.
Json request(int id, std::string method, Json params = Json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
}

class SessionTest : public ::testing::Test {
protected:
    // The answer arrives through the callback, possibly as an empty optional when no answer is
    // due. The context is then turned one handler at a time, for up to 500 steps of at most 10 ms,
    // until the callback has run. If it never runs, the EXPECT fails and an empty optional is
    // returned.
    std::optional<Json> ask(const Json& body) {
        std::optional<Json> answer;
        bool answered = false;
        session_->handle(message(body), {}, [&](std::optional<Json> a) {
            answer = std::move(a);
            answered = true;
        });
        // A context that has run out of work stays stopped until restarted, so without this
        // run_one_for would return at once on a second ask.
        io_.restart();
        for (int i = 0; i < 500 && !answered; ++i) io_.run_one_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(answered);
        return answer;
    }
    // Always request id 0, with empty capabilities and a fixed clientInfo; the answer is
    // dereferenced, so initialize is expected to be answered.
    Json initialize(std::string version) {
        return *ask(request(0, "initialize",
                            {{"protocolVersion", version},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    }

    boost::asio::io_context io_;
    // Declared after io_, so io_ is constructed first and its executor is usable here.
    std::shared_ptr<ServerSession> session_ =
        ServerSession::create(io_.get_executor(), std::make_shared<testing::TestTools>());
};

// Each case gets a fresh context and session. The answer is read without running the context, so
// initialize must be answered inside handle. 2099-01-01 is not supported and is answered with
// 2025-11-25, and batches stay allowed only for the two oldest versions.
TEST(Negotiation, AnswersTheClientsVersionWhenSupported) {
    struct Case {
        std::string requested;
        std::string answered;
        bool batches;
    } cases[] = {{"2024-11-05", "2024-11-05", true},
                 {"2025-03-26", "2025-03-26", true},
                 {"2025-06-18", "2025-06-18", false},
                 {"2025-11-25", "2025-11-25", false},
                 {"2099-01-01", "2025-11-25", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        boost::asio::io_context io;
        auto session = ServerSession::create(io.get_executor(), std::make_shared<testing::TestTools>());
        std::optional<Json> answer;
        session->handle(message(request(1, "initialize", {{"protocolVersion", c.requested}})), {},
                        [&](std::optional<Json> a) { answer = std::move(a); });
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["result"]["protocolVersion"], c.answered);
        EXPECT_EQ(session->batches_allowed(), c.batches);
    }
}

TEST_F(SessionTest, InitializeAnswersTheServerInformation) {
    const Json answer = initialize("2025-11-25");
    EXPECT_EQ(answer["result"]["capabilities"], (Json{{"tools", Json::object()}}));
    EXPECT_EQ(answer["result"]["serverInfo"], (Json{{"name", "quorvex-test"}, {"version", "0.5.0"}}));
    EXPECT_EQ(answer["result"]["instructions"], "Test tools for the MCP layer.");
    // After answering initialize the session waits for notifications/initialized. A second
    // initialize in that window is refused with INVALID_REQUEST.
    EXPECT_EQ(session_->state(), ServerSession::State::initializing);
    EXPECT_EQ((*ask(request(9, "initialize", {{"protocolVersion", "2025-11-25"}})))["error"]["code"], INVALID_REQUEST);
    // A notification gets no answer, so an empty callback is passed; this alone moves the state to
    // ready.
    session_->handle(message({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}), {}, {});
    EXPECT_EQ(session_->state(), ServerSession::State::ready);
}

TEST_F(SessionTest, AnswersEveryOtherMethodWithItsDefault) {
    initialize("2025-11-25");
    struct Case {
        std::string method;
        Json params;
        Json result;  // null: an error is expected
        Json error;
    } cases[] = {
        {"ping", Json::object(), Json::object(), nullptr},
        {"prompts/list", Json::object(), {{"prompts", Json::array()}}, nullptr},
        {"resources/list", Json::object(), {{"resources", Json::array()}}, nullptr},
        {"resources/templates/list", Json::object(), {{"resourceTemplates", Json::array()}}, nullptr},
        {"completion/complete",
         Json::object(),
         {{"completion", {{"values", Json::array()}, {"hasMore", false}}}},
         nullptr},
        {"prompts/get", Json::object(), nullptr, {{"code", -32601}, {"message", "prompts/get"}}},
        {"logging/setLevel", Json::object(), nullptr, {{"code", -32601}, {"message", "logging/setLevel"}}},
        {"tools/call",
         {{"name", "echo"}, {"arguments", "text"}},
         nullptr,
         {{"code", -32602}, {"message", "Invalid params: arguments must be an object"}}},
        {"tools/call", {{"name", "fail"}}, nullptr, {{"code", -32603}, {"message", "this tool always fails"}}},
        {"tools/call",
         {{"name", "echo"}, {"arguments", {{"text", "hi"}}}},
         {{"content", Json::array({{{"type", "text"}, {"text", "hi"}}})}},
         nullptr},
    };
    // Ids run from 11 upward, one per case, and each answer must echo its own id. prompts/get and
    // logging/setLevel get -32601 with the method name as message. Non-object tool arguments give
    // -32602, and a failing tool gives -32603 with its own message.
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto answer = ask(request(++id, c.method, c.params));
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["id"], id);
        if (c.result.is_null())
            EXPECT_EQ((*answer)["error"], c.error);
        else
            EXPECT_EQ((*answer)["result"], c.result);
    }
    // The expected schema is taken from a fresh TestTools, so the check follows whatever schema
    // its first tool declares.
    const auto tools = ask(request(99, "tools/list"));
    EXPECT_EQ((*tools)["result"]["tools"][0],
              (Json{{"name", "echo"},
                    {"description", "Answers its text."},
                    {"inputSchema", testing::TestTools{}.list_tools()[0].input_schema}}));
}

TEST_F(SessionTest, CancellationEndsTheCallWithoutAnAnswer) {
    // The first initialize runs on the fixture's session, which is then dropped for one over
    // tools, whose guards counter the test reads.
    initialize("2025-11-25");
    auto tools = std::make_shared<testing::TestTools>();
    session_ = ServerSession::create(io_.get_executor(), tools);
    initialize("2025-11-25");
    std::vector<std::optional<Json>> answers;
    session_->handle(message(request(5, "tools/call", {{"name", "wait"}})), {},
                     [&](std::optional<Json> a) { answers.push_back(std::move(a)); });
    session_->handle(message(request(6, "tools/call", {{"name", "wait"}})), {},
                     [&](std::optional<Json> a) { answers.push_back(std::move(a)); });
    // poll runs only ready handlers without blocking, which starts both wait calls; neither has
    // finished, so two are running.
    io_.restart();
    io_.poll();
    EXPECT_EQ(session_->running(), 2u);
    session_->handle(message({{"jsonrpc", "2.0"},
                              {"method", "notifications/cancelled"},
                              {"params", {{"requestId", 5}, {"reason", "test"}}}}),
                     {}, {});
    // Cancelling id 5 invokes its callback with an empty optional: the call ends but no answer is
    // sent.
    for (int i = 0; i < 100 && answers.empty(); ++i) io_.run_one_for(std::chrono::milliseconds(10));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(tools->guards()->load(), 1);
    session_->close();  // the end of the session cancels the rest
    // run_with_deadline turns the context until wait_idle completes, by which time close has ended
    // call 6 too and the counter has reached 2.
    quorvex::testing::run_with_deadline(io_, session_->wait_idle());
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(tools->guards()->load(), 2);
}

// A call handed an executor runs there: started from it, a call that never
// waits is answered before handle returns, and cancellation reaches a waiting
// one through that executor.
TEST_F(SessionTest, ACallOnItsCallersExecutorAnswersAtOnceAndIsCancelledThere) {
    // The fourth argument to handle is the strand. Because the lambda is posted onto that same
    // strand, handle is called from it, and the echo call, which never waits, has its answer in
    // answers before handle returns (answered_on_return is 1).
    initialize("2025-11-25");
    auto tools = std::make_shared<testing::TestTools>();
    session_ = ServerSession::create(io_.get_executor(), tools);
    initialize("2025-11-25");
    auto strand = boost::asio::make_strand(io_);
    std::vector<std::optional<Json>> answers;
    std::size_t answered_on_return = 0;
    const auto collect = [&](std::optional<Json> a) { answers.push_back(std::move(a)); };
    boost::asio::post(strand, [&] {
        session_->handle(message(request(7, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}})), {},
                         collect, strand);
        answered_on_return = answers.size();
        session_->handle(message(request(8, "tools/call", {{"name", "wait"}})), {}, collect, strand);
    });
    io_.restart();
    io_.poll();
    EXPECT_EQ(answered_on_return, 1u);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(*answers[0], (Json{{"jsonrpc", "2.0"},
                                 {"id", 7},
                                 {"result", {{"content", Json::array({{{"type", "text"}, {"text", "hi"}}})}}}}));
    // The wait call is still running after poll. Its cancellation is handled from outside the
    // strand and still ends it with an empty answer and nothing left running.
    EXPECT_EQ(session_->running(), 1u);
    session_->handle(message({{"jsonrpc", "2.0"},
                              {"method", "notifications/cancelled"},
                              {"params", {{"requestId", 8}, {"reason", "test"}}}}),
                     {}, {});
    for (int i = 0; i < 100 && answers.size() < 2; ++i) io_.run_one_for(std::chrono::milliseconds(10));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1]);
    EXPECT_EQ(session_->running(), 0u);
    EXPECT_EQ(tools->guards()->load(), 1);
}

// Records where the text of the arguments it was handed lives.
class ArgumentsProbe final : public ToolHandler {
public:
    ServerInfo server_info() const override { return {"probe", "1", std::nullopt}; }
    std::vector<ToolRecord> list_tools() const override { return {}; }
    // Assumes arguments hold a string under "text". It keeps the address of that string, not a
    // copy, so a later comparison shows whether the text was moved or copied on the way in.
    boost::asio::awaitable<ToolResult> call_tool(std::string, std::optional<Json> arguments, CallContext) override {
        seen = &(*arguments)["text"].get_ref<const std::string&>();
        co_return std::string{"seen"};
    }
    const std::string* seen = nullptr;
};

// A call's arguments reach the tool as the request held them: a long text is not copied on the way.
TEST(SessionCall, HandsTheArgumentsOnWithoutACopy) {
    boost::asio::io_context io;
    auto probe = std::make_shared<ArgumentsProbe>();
    auto session = ServerSession::create(io.get_executor(), probe);
    // The initialize answer is discarded; the notification then makes the session ready before the
    // call.
    session->handle(message(request(0, "initialize", {{"protocolVersion", "2025-11-25"}})), {},
                    [](std::optional<Json>) {});
    session->handle(message({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}), {}, {});
    Message call =
        message(request(1, "tools/call", {{"name", "probe"}, {"arguments", {{"text", std::string(1 << 20, 'x')}}}}));
    // The address is taken before call is moved into handle. Equality with probe->seen at the end
    // shows the 1 MiB string the tool saw is this same object.
    const std::string* text = &call.body["params"]["arguments"]["text"].get_ref<const std::string&>();
    std::optional<Json> answer;
    session->handle(std::move(call), {}, [&](std::optional<Json> a) { answer = std::move(a); });
    for (int i = 0; i < 100 && !answer; ++i) io.run_one_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["result"]["content"][0]["text"], "seen");
    EXPECT_EQ(probe->seen, text);
}

}  // namespace
}  // namespace quorvex::mcp
