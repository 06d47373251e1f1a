/*
 * Tests call_api against a FakeBotApi served on loopback. Each test scripts replies per method on
 * the fake, runs the call on the fixture's io_context through run_with_deadline, and then checks
 * the Result: its outer text, chain and numeric kind. It also checks how many requests reached the
 * fake and which warnings were logged. TelegramApi's time_scale shrinks scripted waits and
 * time-outs, so an hour's rate limit or a 40 s poll bound takes milliseconds; the fixture's
 * default is 0.001. LogRecorder captures every log event, so tests can check that retries are
 * announced and that the token never appears.
 */
#include "telegram/api/call_api.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "support/async.hpp"
#include "support/env.hpp"
#include "support/fake_bot_api.hpp"

namespace quorvex::telegram {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::FakeBotApi;
using testing::run_with_deadline;

// The token carries the marker SECRET, which the transport-failure test searches for in every
// error text and log event.
constexpr std::string_view token_text = "123456:SECRET-token-AAbbCC";

// A minimal message result, id 11 in chat -100, that RawMessage can read and that cases assert
// against.
const Json message_json = {{"message_id", 11}, {"date", 1700000000}, {"chat", {{"id", -100}, {"type", "supergroup"}}}};

// Every log event, kept for assertions.
class LogRecorder {
public:
    // Pushes and copies share one mutex, so events() hands back a snapshot that stays valid while
    // logging goes on.
    LogRecorder()
        : guard_([this](const log::Event& e) {
              std::scoped_lock lock{mutex_};
              events_.push_back(e);
          }) {}
    std::vector<log::Event> events() const {
        std::scoped_lock lock{mutex_};
        return events_;
    }
    // Filters a snapshot down to the warn events of one target, in order.
    std::vector<std::string> warnings(std::string_view target) const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.level == log::Level::warn && e.target == target) out.push_back(e.message);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<log::Event> events_;
    // Declared last, so the observer is removed before the vector and mutex it writes to are
    // destroyed.
    log::ObserverGuard guard_;
};

class CallApiTest : public ::testing::Test {
protected:
    // The fake and the client share ctx_, and nothing runs it between calls; each call helper
    // drives it until its coroutine finishes.
    CallApiTest() : fake_(ctx_.get_executor()), client_(net::HttpClient::create(ctx_.get_executor())) {}
    // The fake is stopped, and its connections closed, before the shared client is released.
    ~CallApiTest() override {
        fake_.stop();
        client_.reset();
    }

    // base points the client elsewhere, such as a port with no listener or an https URL to the
    // plain-HTTP fake.
    TelegramApi api(double time_scale = 0.001, std::optional<std::string> base = std::nullopt) const {
        return TelegramApi{BotToken{std::string(token_text)},
                           client_,
                           {.api_base = base.value_or(fake_.base_url()), .time_scale = time_scale}};
    }
    // Same as api() but with an explicit call deadline, which the deadline test shows is applied
    // in real time, not scaled.
    TelegramApi api_with_deadline(std::chrono::milliseconds deadline, double time_scale = 0.001) const {
        return TelegramApi{BotToken{std::string(token_text)},
                           client_,
                           {.api_base = fake_.base_url(), .time_scale = time_scale, .call_deadline = deadline}};
    }

    template <class R>
    Result<R> call(const TelegramApi& with, std::string method, Json body = Json::object(),
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        // A 10 s real-time limit per call, so a call that hangs fails the test instead of blocking
        // the suite.
        return run_with_deadline(ctx_, call_api<R>(with, std::move(method), std::move(body), timeout), 10s);
    }

    asio::io_context ctx_;
    FakeBotApi fake_;
    std::shared_ptr<net::HttpClient> client_;
    LogRecorder logs_;
};

TEST_F(CallApiTest, PostsTheBodyToTheBotsMethodAndReturnsTheResult) {
    fake_.script("getMe", {FakeBotApi::ok(testing::bot_user_json(42, "alpha_bot"))});
    auto me = call<RawUser>(api(), "getMe");
    ASSERT_TRUE(me) << me.error().report();
    EXPECT_EQ(me->id, 42);
    EXPECT_EQ(me->username, "alpha_bot");
    EXPECT_TRUE(me->is_bot);

    fake_.script("sendMessage", {FakeBotApi::ok(message_json)});
    auto sent = call<RawMessage>(api(), "sendMessage", {{"chat_id", -100}, {"text", "hi"}});
    ASSERT_TRUE(sent) << sent.error().report();
    EXPECT_EQ(sent->message_id, 11);
    EXPECT_EQ(sent->chat.id, -100);

    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].token, token_text);
    EXPECT_EQ(calls[0].method, "getMe");
    // An omitted body defaults to an empty JSON object, which is sent as {}.
    EXPECT_EQ(calls[0].body, "{}");
    EXPECT_EQ(calls[1].json(), Json({{"chat_id", -100}, {"text", "hi"}}));
    // Index 1 is the sendMessage request, the second to reach the server.
    const auto request = fake_.server().requests().at(1);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

// A result of false is a value, not a failure: the Result holds it and is truthy.
TEST_F(CallApiTest, ResultFalseIsReturnedAsIs) {
    fake_.script("setMessageReaction", {FakeBotApi::ok(false)});
    auto reacted = call<bool>(api(), "setMessageReaction", {{"chat_id", 1}, {"message_id", 2}});
    ASSERT_TRUE(reacted) << reacted.error().report();
    EXPECT_FALSE(*reacted);
}

// Each case scripts one 429 and then success, and expects exactly one retry with the same body and
// one warning naming the wait. It also expects at least the scaled wait to pass in real time.
TEST_F(CallApiTest, WaitsOutARateLimitThenTriesAgain) {
    struct Case {
        std::string_view name;
        FakeBotApi::Reply limit;
        std::int64_t waited_seconds;
    };
    Json no_parameters = {{"ok", false}, {"error_code", 429}, {"description", "Too Many Requests"}};
    // A retry_after that is absent or zero is treated as one second, and a value beyond an hour is
    // held to 3600 s.
    const Case cases[] = {
        {"retry_after 0 waits one second", FakeBotApi::rate_limited(0), 1},
        {"no parameters waits one second", FakeBotApi::envelope(no_parameters, 429), 1},
        {"parameters without retry_after wait one second",
         FakeBotApi::envelope({{"ok", false}, {"error_code", 429}, {"parameters", Json::object()}}, 429), 1},
        {"retry_after 7 waits seven seconds", FakeBotApi::rate_limited(7), 7},
        {"a huge retry_after is held to an hour", FakeBotApi::rate_limited(9'000'000'000'000'000'000LL), 3600},
    };
    // At this scale the seven-second case waits 0.7 ms.
    constexpr double scale = 0.0001;  // an hour becomes 360 ms
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder logs;
        fake_.script("setMessageReaction", {c.limit, FakeBotApi::ok(true)});
        // Counts are taken relative to before, because the fake keeps the calls of earlier cases.
        const std::size_t before = fake_.calls().size();
        const auto started = std::chrono::steady_clock::now();
        auto reacted = call<bool>(api(scale), "setMessageReaction", {{"chat_id", 1}});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(reacted) << reacted.error().report();
        EXPECT_TRUE(*reacted);
        const auto calls = fake_.calls();
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before].body, calls[before + 1].body);
        EXPECT_EQ(logs.warnings("quorvex::telegram::api"),
                  std::vector<std::string>{
                      fmt::format("Telegram rate limit hit on setMessageReaction, retrying after {}s (attempt 1/5)",
                                  c.waited_seconds)});
        // A lower bound only: for example 7 × 0.0001 s, so a slow machine cannot fail it.
        EXPECT_GE(took, std::chrono::duration<double>(static_cast<double>(c.waited_seconds) * scale));
    }
}

// One scripted rate limit is served again on each of the five attempts, as the call count shows.
// Four warnings precede the final try, and the fifth refusal's description becomes the error.
TEST_F(CallApiTest, FiveRateLimitsInARowFailWithTelegramsDescription) {
    fake_.script("sendMessage", {FakeBotApi::rate_limited(2)});
    auto sent = call<RawMessage>(api(), "sendMessage", {{"chat_id", 1}, {"text", "x"}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().chain(),
              std::vector<std::string>{"Telegram API error on sendMessage: Too Many Requests: retry after 2"});
    // kind() returns a plain number, hence the cast of the enum.
    EXPECT_EQ(sent.error().kind(), static_cast<std::uint32_t>(ApiErrorKind::refused));
    EXPECT_EQ(fake_.calls("sendMessage").size(), 5u);
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 4; ++attempt)
        expected.push_back(
            fmt::format("Telegram rate limit hit on sendMessage, retrying after 2s (attempt {}/5)", attempt));
    EXPECT_EQ(logs_.warnings("quorvex::telegram::api"), expected);
}

TEST_F(CallApiTest, RefusalsAndOddAnswersFailAtOnceWithTheirTexts) {
    const std::string conflict =
        "Telegram getUpdates conflict (409): another process is already long-polling this bot token. Only one poller "
        "may run per token \u2014 check for a stale server instance, and give each agent its own bot rather than "
        "sharing one token.";
    // The size pins the exact text; the dash in it takes three bytes in UTF-8.
    ASSERT_EQ(conflict.size(), 227u);
    struct Case {
        std::string_view name;
        std::string method;
        FakeBotApi::Reply reply;
        std::vector<std::string> chain;  // empty: only the outermost text is checked
        std::string outer;
        ApiErrorKind kind;
    };
    const Case cases[] = {
        {"409 on sendMessage", "sendMessage", FakeBotApi::conflict(), {conflict}, conflict, ApiErrorKind::refused},
        {"409 on getUpdates", "getUpdates", FakeBotApi::conflict(), {conflict}, conflict, ApiErrorKind::refused},
        {"refusal with a description",
         "sendMessage",
         FakeBotApi::refused(400, "Bad Request: chat not found"),
         {"Telegram API error on sendMessage: Bad Request: chat not found"},
         "Telegram API error on sendMessage: Bad Request: chat not found",
         ApiErrorKind::refused},
        {"ok false without code or description",
         "getChat",
         FakeBotApi::envelope({{"ok", false}}, 200),
         {"Telegram API error on getChat: unknown error"},
         "Telegram API error on getChat: unknown error",
         ApiErrorKind::refused},
        {"ok true with a null result",
         "sendMessage",
         FakeBotApi::envelope({{"ok", true}, {"result", nullptr}}),
         {"missing result in sendMessage response"},
         "missing result in sendMessage response",
         ApiErrorKind::missing_result},
        {"ok true without result",
         "sendMessage",
         FakeBotApi::envelope({{"ok", true}}),
         {"missing result in sendMessage response"},
         "missing result in sendMessage response",
         ApiErrorKind::missing_result},
        {"an HTML page with an error status",
         "sendMessage",
         FakeBotApi::html_page(502),
         {},
         "parsing Telegram sendMessage response",
         ApiErrorKind::unreadable},
        {"an HTML page with status 200",
         "sendMessage",
         FakeBotApi::html_page(200),
         {},
         "parsing Telegram sendMessage response",
         ApiErrorKind::unreadable},
        {"an envelope with an unreadable result",
         "sendMessage",
         FakeBotApi::envelope({{"ok", true}, {"result", {{"message_id", "eleven"}}}}),
         {},
         "parsing Telegram sendMessage response",
         ApiErrorKind::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The good reply queued after each failing one would be taken by any retry, and the count
        // check below would then catch it.
        fake_.script(c.method, {c.reply, FakeBotApi::ok(message_json)});
        const std::size_t before = fake_.calls(c.method).size();
        auto answer = call<RawMessage>(api(), c.method, {{"chat_id", 1}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), c.outer);
        if (!c.chain.empty()) {
            EXPECT_EQ(answer.error().chain(), c.chain);
        }
        EXPECT_EQ(answer.error().kind(), static_cast<std::uint32_t>(c.kind));
        EXPECT_EQ(fake_.calls(c.method).size(), before + 1) << "tried again";
    }
}

// An unreadable body gives three levels: the call's context, the body decoder's message, and the
// JSON reader's message with its position.
TEST_F(CallApiTest, AnUnreadableAnswerCarriesTheReadersMessage) {
    fake_.script("getMe", {FakeBotApi::html_page(502)});
    auto me = call<RawUser>(api(), "getMe");
    ASSERT_FALSE(me);
    const auto chain = me.error().chain();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], "parsing Telegram getMe response");
    EXPECT_EQ(chain[1], "error decoding response body");
    EXPECT_NE(chain[2].find(" at line 1 column "), std::string::npos) << chain[2];
}

TEST_F(CallApiTest, FailuresWithoutAnAnswerAreNotRetriedAndNeverShowTheToken) {
    // Binding to port 0 takes a free port; the acceptor closes when the lambda returns, so a
    // connection there is refused.
    const std::uint16_t closed_port = [&] {
        asio::ip::tcp::acceptor probe{ctx_, {asio::ip::make_address("127.0.0.1"), 0}};
        return probe.local_endpoint().port();
    }();
    struct Case {
        std::string_view name;
        std::string base;
        FakeBotApi::Reply reply;
        std::optional<std::chrono::milliseconds> timeout;
        std::string outer;
        ApiErrorKind kind;
        std::size_t calls;  // reaching the fake
    };
    // Refused connections and TLS to the plain-HTTP fake never reach it. A time-out and a drop
    // reach it once, and a body cut off mid-stream fails while parsing rather than sending.
    const Case cases[] = {
        {"connection refused", fmt::format("http://127.0.0.1:{}", closed_port), FakeBotApi::ok(true), std::nullopt,
         "sending request to Telegram getUpdates", ApiErrorKind::transport, 0},
        {"TLS failure", fmt::format("https://127.0.0.1:{}", fake_.port()), FakeBotApi::ok(true), std::nullopt,
         "sending request to Telegram getUpdates", ApiErrorKind::transport, 0},
        {"time-out", fake_.base_url(), FakeBotApi::delayed(FakeBotApi::ok(Json::array()), 3s), 40s,
         "sending request to Telegram getUpdates", ApiErrorKind::transport, 1},
        {"connection dropped", fake_.base_url(), FakeBotApi::dropped(), std::nullopt,
         "sending request to Telegram getUpdates", ApiErrorKind::transport, 1},
        {"body cut off", fake_.base_url(),
         FakeBotApi::Reply{.chunks = {{0ms, R"({"ok":true,"result":[)"}}, .drop_mid_stream = true}, std::nullopt,
         "parsing Telegram getUpdates response", ApiErrorKind::unreadable, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder logs;
        fake_.script("getUpdates", {c.reply});
        const std::size_t before = fake_.calls("getUpdates").size();
        // The 40 s time-out scales to 40 ms at 0.001, far below the fake's 3 s delay.
        auto updates = call<std::vector<RawUpdate>>(api(0.001, c.base), "getUpdates", {{"timeout", 30}}, c.timeout);
        ASSERT_FALSE(updates);
        EXPECT_EQ(updates.error().text(), c.outer);
        EXPECT_EQ(updates.error().kind(), static_cast<std::uint32_t>(c.kind));
        EXPECT_GE(updates.error().chain().size(), 3u) << updates.error().report();
        EXPECT_EQ(fake_.calls("getUpdates").size(), before + c.calls);
        // Neither the error chain nor any logged message or field may contain the token's secret
        // part.
        for (const auto& text : updates.error().chain()) EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        for (const auto& event : logs.events()) {
            EXPECT_EQ(event.message.find("SECRET"), std::string::npos) << event.message;
            for (const auto& field : event.fields) EXPECT_EQ(field.value.find("SECRET"), std::string::npos);
        }
    }
}

// Three phases: a quick poll inside its scaled bound, a poll that outlasts it, and a getMe with no
// time-out that outlasts that same bound.
TEST_F(CallApiTest, OnlyAGivenTimeOutBoundsTheCall) {
    // At a time scale of 1/20, getUpdates' 40 s bound is 2 s: wide enough that a
    // loaded machine still answers a quick poll inside it.
    constexpr double scale = 0.05;
    fake_.script("getUpdates", {FakeBotApi::delayed(FakeBotApi::ok(Json::array()), 50ms)});
    auto within = call<std::vector<RawUpdate>>(api(scale), "getUpdates", {{"timeout", 30}}, 40s);
    ASSERT_TRUE(within) << within.error().report();
    EXPECT_TRUE(within->empty());

    // A poll that no answer meets ends at its bound; at 1/100 that is 400 ms, so the
    // test waits no longer than the bound it shows.
    constexpr double beyond_scale = 0.01;
    fake_.script("getUpdates", {FakeBotApi::delayed(FakeBotApi::ok(Json::array()), 20s)});
    const auto started = std::chrono::steady_clock::now();
    auto beyond = call<std::vector<RawUpdate>>(api(beyond_scale), "getUpdates", {{"timeout", 30}}, 40s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(beyond);
    // 390 ms leaves a little slack under the 400 ms scaled bound.
    EXPECT_GE(took, 390ms);
    EXPECT_LT(took, 8s);

    // Without a time-out the call waits as long as the answer takes, while its connection lives:
    // here past the 400 ms a time-out gave the poll.
    fake_.script("getMe", {FakeBotApi::delayed(FakeBotApi::ok(testing::bot_user_json(1, "slow_bot")), 600ms)});
    auto me = call<RawUser>(api(beyond_scale), "getMe");
    ASSERT_TRUE(me) << me.error().report();
}

TEST_F(CallApiTest, ACallWhoseConnectionStallsFailsButTheLongPollMayStaySilent) {
    using namespace asio::experimental::awaitable_operators;
    // A client with a 1 s stall limit. getMe, which has no time-out, fails after 1 s of silence,
    // while getUpdates, with its own time-out, survives 1.5 s of silence.
    client_ = net::HttpClient::create(ctx_.get_executor(), {.stall_limit = std::chrono::seconds(1)});
    fake_.script("getMe", {FakeBotApi::delayed(FakeBotApi::ok(testing::bot_user_json(1, "hung_bot")), 1h)});
    // Its own time-out (40 s at 1/20: 2 s) bounds the long poll, which is silent past the limit.
    fake_.script("getUpdates", {FakeBotApi::delayed(FakeBotApi::ok(Json::array()), 1500ms)});
    // The two calls go at once: each waits out a silence of its own.
    std::optional<Result<RawUser>> me;
    std::optional<Result<std::vector<RawUpdate>>> updates;
    std::chrono::steady_clock::duration took{};
    auto stalled = [&]() -> asio::awaitable<void> {
        const auto started = std::chrono::steady_clock::now();
        auto answer = co_await call_api<RawUser>(api(), "getMe", Json::object(), std::nullopt);
        took = std::chrono::steady_clock::now() - started;
        me.emplace(std::move(answer));
    };
    auto silent = [&]() -> asio::awaitable<void> {
        Json body = {{"timeout", 30}};
        auto answer = co_await call_api<std::vector<RawUpdate>>(api(0.05), "getUpdates", std::move(body), 40s);
        updates.emplace(std::move(answer));
    };
    // The && operator runs both coroutines at once on ctx_ and waits for both.
    auto both = [&]() -> asio::awaitable<void> { co_await (stalled() && silent()); };
    run_with_deadline(ctx_, both(), 10s);

    ASSERT_TRUE(me.has_value());
    ASSERT_FALSE(*me);
    EXPECT_EQ(me->error().text(), "sending request to Telegram getMe");
    EXPECT_EQ(me->error().kind(), static_cast<std::uint32_t>(ApiErrorKind::transport));
    EXPECT_NE(me->error().joined().find("too slow"), std::string::npos) << me->error().report();
    EXPECT_EQ(fake_.calls("getMe").size(), 1u);
    // took covers getMe alone, so it reflects the stall limit and not the long poll.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 8s);

    ASSERT_TRUE(updates.has_value());
    ASSERT_TRUE(*updates) << updates->error().report();
}

TEST_F(CallApiTest, EveryCallButTheLongPollEndsAtTheCallDeadline) {
    struct Case {
        std::string_view name;
        FakeBotApi::Reply reply;
    };
    // Two bytes a second: far above the stall limit, far below any answer's pace.
    FakeBotApi::Reply trickled{.headers = {{"Content-Type", "application/json"}}, .chunks = {{0ms, R"({")"}}};
    // One opening chunk, then twenty more half a second apart: about ten seconds in all, so only
    // the deadline can end the call.
    for (int i = 0; i < 20; ++i) trickled.chunks.emplace_back(500ms, "  ");
    const Case cases[] = {
        {"no answer comes", FakeBotApi::delayed(FakeBotApi::ok(message_json), 1h)},
        {"the answer trickles in", trickled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.script("sendMessage", {c.reply});
        const std::size_t before = fake_.calls("sendMessage").size();
        const auto started = std::chrono::steady_clock::now();
        // A 700 ms deadline; took ≥ 690 ms at time scale 0.001 shows that it is not scaled.
        auto sent = call<RawMessage>(api_with_deadline(700ms), "sendMessage", {{"chat_id", -100}, {"text", "hi"}});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().joined(), "sending request to Telegram sendMessage: no whole answer within 700 ms");
        EXPECT_EQ(sent.error().kind(), static_cast<std::uint32_t>(ApiErrorKind::transport));
        EXPECT_EQ(fake_.calls("sendMessage").size(), before + 1);
        EXPECT_GE(took, 690ms);
        EXPECT_LT(took, 5s);
    }

    // The long poll is bounded by its own time-out alone (40 s at 1/20: 2 s).
    fake_.script("getUpdates", {FakeBotApi::delayed(FakeBotApi::ok(Json::array()), 1200ms)});
    // 1200 ms outlasts the 700 ms deadline but stays under the poll's scaled 2 s time-out, so
    // success shows that the deadline leaves the long poll alone.
    auto updates = call<std::vector<RawUpdate>>(api_with_deadline(700ms, 0.05), "getUpdates", {{"timeout", 30}}, 40s);
    ASSERT_TRUE(updates) << updates.error().report();
}

// Only a whole number from 1 up to the program's own deadline replaces it. Zero, larger values,
// text with a unit, and empty text all keep the default.
TEST(ApiCallDeadline, OnlyAWholeShorterDeadlineReplacesTheProgramsOwn) {
    const struct {
        std::string_view name;
        std::optional<std::string> value;
        std::chrono::milliseconds expected;
    } cases[] = {
        {.name = "unset", .value = std::nullopt, .expected = API_CALL_DEADLINE},
        {.name = "a few seconds", .value = "3000", .expected = 3000ms},
        {.name = "the program's own", .value = "120000", .expected = 120000ms},
        {.name = "past the program's own", .value = "120001", .expected = API_CALL_DEADLINE},
        {.name = "none at all", .value = "0", .expected = API_CALL_DEADLINE},
        {.name = "not a number", .value = "3s", .expected = API_CALL_DEADLINE},
        {.name = "empty", .value = "", .expected = API_CALL_DEADLINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv env{{{API_CALL_DEADLINE_TEST_VARIABLE, c.value}}};
        EXPECT_EQ(api_call_deadline(), c.expected);
        // Default-built options read the same value, so every TelegramApi built without an
        // explicit deadline follows the variable.
        EXPECT_EQ(TelegramApiOptions{}.call_deadline, c.expected);
    }
}

// The server reads the request, then closes the kept connection it came on without
// answering: the call may have taken effect, so only a method that reads is sent again.
TEST_F(CallApiTest, OnlyAMethodThatReadsIsSentAgainWhenItsKeptConnectionDies) {
    struct Case {
        std::string_view method;
        Json result;
        std::string_view outcome;  // "ok", or the error's whole chain
        std::size_t calls;         // reaching the fake, the first answered one included
    };
    const Case cases[] = {
        {"sendMessage", message_json,
         "sending request to Telegram sendMessage: error sending HTTP request: the connection closed before any "
         "answer came, and the request was not sent again, since it may have taken effect",
         2},
        {"setMessageReaction", true,
         "sending request to Telegram setMessageReaction: error sending HTTP request: the connection closed before "
         "any answer came, and the request was not sent again, since it may have taken effect",
         2},
        {"getMe", testing::bot_user_json(1, "alpha_bot"), "ok", 3},
        {"getChat", Json{{"id", -100}, {"type", "supergroup"}}, "ok", 3},
    };
    auto outcome = [](const auto& result) { return result ? std::string("ok") : result.error().joined(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // A fresh client per case, so no kept connection carries over from the previous method.
        client_ = net::HttpClient::create(ctx_.get_executor());
        const std::string method(c.method);
        int calls = 0;
        fake_.respond(method, [&](const FakeBotApi::Call&) {
            // calls counts requests reaching the fake: the first is answered, the second is read
            // and dropped, and a third is the resend that only a reading method gets.
            return ++calls == 2 ? FakeBotApi::dropped() : FakeBotApi::ok(c.result);
        });
        auto run = [&] {
            const Json body = {{"chat_id", -100}};
            if (method == "sendMessage") return outcome(call<RawMessage>(api(), method, body));
            if (method == "setMessageReaction") return outcome(call<bool>(api(), method, body));
            if (method == "getChat") return outcome(call<RawChat>(api(), method, body));
            return outcome(call<RawUser>(api(), method, body));
        };
        ASSERT_EQ(run(), "ok");
        EXPECT_EQ(run(), c.outcome);
        EXPECT_EQ(calls, static_cast<int>(c.calls));
        const auto requests = fake_.server().requests();
        ASSERT_GE(requests.size(), 2u);
        // With calls 2 the pair checked is the last two requests; with 3 it is the two before the
        // resend. The answered one and the dropped one must share a connection.
        EXPECT_EQ(requests[requests.size() - c.calls].connection, requests[requests.size() - c.calls + 1].connection)
            << "the lost request did not go out on the kept connection";
    }
}

// 65 chunks of 1 MiB after the opening text exceed the 67108864-byte cap; chunked encoding gives
// no length, so the client finds out only while reading.
TEST_F(CallApiTest, AnAnswerFarLargerThanTelegramsFailsUnread) {
    // 65 MiB, streamed, so that no length announces it.
    const std::string mebibyte(1 << 20, ' ');
    FakeBotApi::Reply huge{.chunks = {{0ms, R"({"ok":true,"result":[)"}}};
    for (int i = 0; i < 65; ++i) huge.chunks.emplace_back(0ms, mebibyte);
    fake_.script("getUpdates", {huge});
    auto updates = call<std::vector<RawUpdate>>(api(), "getUpdates");
    ASSERT_FALSE(updates);
    EXPECT_EQ(updates.error().joined(),
              "parsing Telegram getUpdates response: error reading HTTP response body: the answer is larger than "
              "67108864 bytes");
    EXPECT_EQ(updates.error().kind(), static_cast<std::uint32_t>(ApiErrorKind::unreadable));
    EXPECT_EQ(fake_.calls("getUpdates").size(), 1u);
}

// Runs one call and notes when it ended.
template <class R>
asio::awaitable<void> timed_call(TelegramApi api, std::string method, std::optional<std::chrono::milliseconds> timeout,
                                 std::chrono::steady_clock::time_point started,
                                 std::chrono::steady_clock::duration& took) {
    // api is taken by value, so each concurrent coroutine owns its own copy.
    auto answer = co_await call_api<R>(std::move(api), std::move(method), Json::object(), timeout);
    EXPECT_TRUE(answer);
    took = std::chrono::steady_clock::now() - started;
}

// At scale 1.0 the poll really waits 1.5 s; getMe, started alongside it, must still finish within
// a second.
TEST_F(CallApiTest, ALongPollDoesNotHoldUpOtherCalls) {
    using namespace asio::experimental::awaitable_operators;
    fake_.script("getUpdates", {FakeBotApi::delayed(FakeBotApi::ok(Json::array()), 1500ms)});
    fake_.script("getMe", {FakeBotApi::ok(testing::bot_user_json(7, "quick_bot"))});
    std::chrono::steady_clock::duration poll_took{}, me_took{};
    const auto started = std::chrono::steady_clock::now();
    run_with_deadline(ctx_,
                      timed_call<std::vector<RawUpdate>>(api(1.0), "getUpdates", 40s, started, poll_took) &&
                          timed_call<RawUser>(api(1.0), "getMe", std::nullopt, started, me_took),
                      10s);
    EXPECT_GE(poll_took, 1400ms);
    EXPECT_LT(me_took, 1000ms);
}

// Formatting and streaming both print a placeholder; only reveal() gives the token's text.
TEST(BotToken, FormatsOnlyAsRedacted) {
    const BotToken token{"123456:SECRET"};
    EXPECT_EQ(fmt::format("{}", token), "[redacted bot token]");
    std::ostringstream out;
    out << token;
    EXPECT_EQ(out.str(), "[redacted bot token]");
    EXPECT_EQ(token.reveal(), "123456:SECRET");
}

}  // namespace
}  // namespace quorvex::telegram
