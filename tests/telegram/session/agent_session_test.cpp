/*
 * Tests the AgentSession's lookup of its own bot record through getMe. Two first calls made at
 * once share one request, and a good answer is kept and served from memory even after the fake Bot
 * API stops. A failed answer is not kept, so the next caller asks again. identity() follows the
 * same lookup, and render_messages marks an entry as the agent's own only while that identity is
 * known.
 */
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "telegram/hub/recording.hpp"
#include "telegram/session/session_fixture.hpp"

namespace quorvex::telegram::test {
namespace {

// The result lands in an optional so that two_at_once can tell a finished call from one still
// waiting.
asio::awaitable<void> get_me_into(std::shared_ptr<AgentSession> session, std::optional<Result<RawUser>>& out) {
    out.emplace(co_await session->get_me());
}

struct GetMeTest : SessionFixture {
    std::shared_ptr<AgentSession> session = make_session();
    std::optional<Result<RawUser>> first, second;

    // Two get_me calls of one session at once, until both are done.
    void two_at_once() {
        asio::co_spawn(ctx, get_me_into(session, first), asio::detached);
        asio::co_spawn(ctx, get_me_into(session, second), asio::detached);
        // Both coroutines share the fixture's context; this returns once both optionals are set.
        run_until([&] { return first && second; });
    }
};

TEST_F(GetMeTest, ConcurrentFirstCallsMakeOneRequestAndTheRecordIsKept) {
    // The 50 ms delay keeps the first request open while the second caller arrives, so the second
    // has to wait on it rather than send its own.
    fake.script("getMe", {FakeBotApi::delayed(FakeBotApi::ok(bot_user_json(7, "planner_bot")), 50ms)});
    two_at_once();
    EXPECT_EQ(fake.calls("getMe").size(), 1u);
    for (auto* r : {&first, &second}) {
        ASSERT_TRUE(**r);
        EXPECT_EQ((**r)->id, 7);
        EXPECT_EQ((**r)->first_name, "planner_bot");
        EXPECT_EQ((**r)->username, "planner_bot");
    }
    // Served from memory from now on, also with Telegram gone.
    fake.stop();
    auto identity = run(session->identity());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->id, 7);
    EXPECT_EQ(identity->username, "planner_bot");
    EXPECT_TRUE(run(session->get_me()));
    EXPECT_EQ(fake.calls("getMe").size(), 1u);
}

TEST_F(GetMeTest, AFailedRequestIsNotKeptAndTheNextCallerAsksAgain) {
    fake.script("getMe", {FakeBotApi::delayed(FakeBotApi::refused(401, "Unauthorized"), 50ms),
                          FakeBotApi::ok(bot_user_json(7, "planner_bot"))});
    two_at_once();
    // The waiting caller is not handed the first caller's failure: it sends a request of its own
    // and gets the second scripted reply.
    EXPECT_EQ(fake.calls("getMe").size(), 2u);
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().text(), "Telegram API error on getMe: Unauthorized");
    ASSERT_TRUE(*second);
    EXPECT_EQ((*second)->id, 7);
}

TEST_F(GetMeTest, IdentityIsAbsentWhileGetMeFailsAndNothingIsLogged) {
    fake.script("getMe", {FakeBotApi::refused(401, "Unauthorized")});
    LogRecorder recorder;
    EXPECT_FALSE(run(session->identity()));
    EXPECT_TRUE(recorder.events.empty());
    // Each call asks again.
    EXPECT_FALSE(run(session->identity()));
    EXPECT_EQ(fake.calls("getMe").size(), 2u);
}

TEST_F(GetMeTest, ABotWithoutUsernameHasAnIdentityWithoutOne) {
    fake.script("getMe", {FakeBotApi::ok({{"id", 8}, {"is_bot", true}, {"first_name", "Helper"}})});
    auto identity = run(session->identity());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->id, 8);
    EXPECT_EQ(identity->username, std::nullopt);
}

TEST_F(GetMeTest, RenderMessagesWithoutIdentityMarksNothingAsOwn) {
    fake.script("getMe", {FakeBotApi::refused(401, "Unauthorized")});
    // An empty list renders as an empty string.
    EXPECT_EQ(run(session->render_messages({})), "");

    StoredMessage own;
    own.message_id = 5;
    own.chat_id = -100;
    own.date = 1700000000;
    own.from_id = 7;
    own.from_name = "planner_bot";
    own.from_username = "planner_bot";
    own.from_is_bot = true;
    own.text = "hello";
    const auto recorded = record_sent(*hub, own);
    const std::string text = run(session->render_messages({recorded}));
    EXPECT_NE(text.find("@planner_bot"), std::string::npos) << text;
    // With getMe refused, the entry shows its sender's username but is not rendered as " you ".
    EXPECT_EQ(text.find(" you "), std::string::npos) << text;

    // With the identity known, the same entry is the agent's own.
    fake.script("getMe", {FakeBotApi::ok(bot_user_json(7, "planner_bot"))});
    // rfind with position 0 tests that the rendering starts with this prefix.
    EXPECT_EQ(run(session->render_messages({recorded})).rfind("#1 you · ", 0), 0u);
}

}  // namespace
}  // namespace quorvex::telegram::test
