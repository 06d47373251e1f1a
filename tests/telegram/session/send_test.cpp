/*
 * Tests send_text, which posts a text to a chat through an AgentSession and records each posted
 * message in the hub. A long text is split into chunks, and each chunk replies to the one before
 * it. A refused reply is retried once without reply_parameters, while other failures are not
 * retried. Sender details come from getMe when it answers. SetUp scripts getMe, and each test
 * scripts sendMessage to suit its case.
 */
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "telegram/session/send.hpp"
#include "telegram/session/session_fixture.hpp"

namespace quorvex::telegram::test {
namespace {

constexpr std::int64_t CHAT = -1001;

// getMe answers normally; every sendMessage is answered with the next message id from 101.
struct SendTest : SessionFixture {
    std::shared_ptr<AgentSession> session = make_session();

    void SetUp() override { fake.script("getMe", {FakeBotApi::ok(bot_user_json(7, "planner_bot"))}); }

    // A sendMessage answer, as Telegram echoes the sent message.
    static FakeBotApi::Reply sent(std::int64_t message_id) {
        // Telegram's echoed text differs from what was sent, so the tests can tell that the stored
        // text is the chunk as sent.
        return FakeBotApi::ok(message_json(message_id, CHAT, "supergroup", "(Telegram's copy)"));
    }

    void answer_in_turn() {
        // A shared counter, so the copies of the responder all hand out 101, 102, and so on in
        // turn.
        auto next = std::make_shared<std::int64_t>(101);
        fake.respond("sendMessage", [next](const FakeBotApi::Call&) { return sent((*next)++); });
    }

    Result<std::vector<StoredMessage>> send(std::string text, std::optional<std::int64_t> reply_to) {
        return run(send_text(session, CHAT, std::move(text), reply_to));
    }

    std::vector<nlohmann::json> bodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& call : fake.calls("sendMessage")) out.push_back(call.json());
        return out;
    }
};

TEST_F(SendTest, ALongTextGoesOutAsAThreadOfRecordedChunks) {
    answer_in_turn();
    // 9000 characters go out as chunks of 4000, 4000 and 1000.
    auto sent = send(std::string(9000, 'x'), std::nullopt);
    ASSERT_TRUE(sent) << sent.error().report();

    const auto b = bodies();
    ASSERT_EQ(b.size(), 3u);
    // The first chunk carries no reply_parameters.
    EXPECT_EQ(b[0], (nlohmann::json{{"chat_id", CHAT}, {"text", std::string(4000, 'x')}}));
    EXPECT_EQ(b[1]["text"].get<std::string>().size(), 4000u);
    // Each later chunk replies to the id Telegram gave the chunk before it.
    EXPECT_EQ(b[1]["reply_parameters"], (nlohmann::json{{"message_id", 101}}));
    EXPECT_EQ(b[2]["text"].get<std::string>().size(), 1000u);
    EXPECT_EQ(b[2]["reply_parameters"], (nlohmann::json{{"message_id", 102}}));

    ASSERT_EQ(sent->size(), 3u);
    const std::optional<std::int64_t> replies[] = {std::nullopt, 101, 102};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const StoredMessage& m = (*sent)[i];
        // Starting from a fresh hub, the chunks are recorded with seq 1, 2 and 3.
        EXPECT_EQ(m.seq, i + 1);
        EXPECT_EQ(m.message_id, static_cast<std::int64_t>(101 + i));
        EXPECT_EQ(m.chat_id, CHAT);
        EXPECT_EQ(m.reply_to_message_id, replies[i]);
        EXPECT_EQ(m.from_id, 7);
        EXPECT_EQ(m.from_name, "planner_bot");
        EXPECT_EQ(m.from_username, "planner_bot");
        EXPECT_TRUE(m.from_is_bot);
        EXPECT_FALSE(m.from_is_human);
        EXPECT_EQ(m.text, b[i]["text"].get<std::string>());  // the chunk as sent, not Telegram's copy
    }
    const auto log = logged();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].seq, 3u);
    ASSERT_TRUE(hub->chats().find(CHAT));
    // The chat is recorded with the type taken from Telegram's echo.
    EXPECT_EQ(hub->chats().find(CHAT)->type, "supergroup");
}

TEST_F(SendTest, ARefusedReplyIsRetriedOnceWithoutTheReference) {
    fake.script("sendMessage", {FakeBotApi::refused(400, "Bad Request: message to be replied not found"), sent(101)});
    LogRecorder recorder;
    auto sent = send("hi @Ann and @ann", 55);
    ASSERT_TRUE(sent) << sent.error().report();
    const auto b = bodies();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0]["reply_parameters"], (nlohmann::json{{"message_id", 55}}));
    // The retry sends the same text with reply_parameters left out.
    EXPECT_EQ(b[1], (nlohmann::json{{"chat_id", CHAT}, {"text", "hi @Ann and @ann"}}));
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ((*sent)[0].reply_to_message_id, 55);  // the target it was sent with
    // Two mentions that differ only in case are stored once, as first written.
    EXPECT_EQ((*sent)[0].mentions, std::vector<std::string>{"Ann"});
    // A retry that succeeds logs neither a warning nor an error.
    EXPECT_TRUE(recorder.at(log::Level::warn).empty());
    EXPECT_TRUE(recorder.at(log::Level::error).empty());
}

TEST_F(SendTest, OnlyARefusalLeadsToTheRetry) {
    // After each of these the message may already be in the chat: a retry could post it twice.
    struct Case {
        std::string_view name;
        FakeBotApi::Reply first;
        std::optional<std::int64_t> reply_to;
        std::string error;
    } cases[] = {
        {"unreadable answer", FakeBotApi::html_page(), 55, "parsing Telegram sendMessage response"},
        {"ok without result", FakeBotApi::envelope({{"ok", true}, {"result", nullptr}}), 55,
         "missing result in sendMessage response"},
        {"refused without a reply target", FakeBotApi::refused(400, "Bad Request: chat not found"), std::nullopt,
         "Telegram API error on sendMessage: Bad Request: chat not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = fake.calls("sendMessage").size();
        // A retry would meet the good second reply and succeed, so a failed result shows that only
        // one request was made.
        fake.script("sendMessage", {c.first, sent(101)});
        auto result = send("hi", c.reply_to);
        ASSERT_FALSE(result) << "sent " << fake.calls("sendMessage").size() - before << " time(s)";
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_EQ(fake.calls("sendMessage").size(), before + 1);
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(SendTest, ATransportFailureIsNotRetriedWithoutTheReference) {
    // Nothing listens on the port: had the chunk been sent again, the error would be the retry's wrapper.
    std::uint16_t closed_port;
    {
        // Binding to port 0 gets a free port; it is closed again when the acceptor leaves this
        // scope.
        asio::ip::tcp::acceptor probe{ctx, {asio::ip::make_address("127.0.0.1"), 0}};
        closed_port = probe.local_endpoint().port();
    }
    TelegramApi api{BotToken{"1:planner"},
                    client,
                    {.api_base = fmt::format("http://127.0.0.1:{}", closed_port), .time_scale = 0.001}};
    auto unreachable =
        AgentSession::create(*AgentId::parse("planner"), std::move(api), hub, std::nullopt, std::nullopt, std::nullopt);
    auto result = run(send_text(unreachable, CHAT, "hi", 55));
    ASSERT_FALSE(result);
    // The error is the transport failure itself, not the retry's wrapper.
    EXPECT_EQ(result.error().text(), "sending request to Telegram sendMessage");
    // The bot token does not appear anywhere in the error report.
    EXPECT_EQ(result.error().report().find("1:planner"), std::string::npos);
    EXPECT_TRUE(logged().empty());
}

TEST_F(SendTest, BothAttemptsRefusedGiveTheWrapperOverTheRetrysError) {
    fake.script("sendMessage", {FakeBotApi::refused(400, "Bad Request: message to be replied not found"),
                                FakeBotApi::refused(403, "Forbidden: bot was kicked from the supergroup chat")});
    auto result = send("hi", 55);
    ASSERT_FALSE(result);
    // The chain gives the wrapper, which names the first refusal, followed by the retry's own
    // error.
    EXPECT_EQ(result.error().chain(),
              (std::vector<std::string>{
                  "retried without reply_to_message_id after the reply failed (Telegram API error on sendMessage: "
                  "Bad Request: message to be replied not found), and that also failed",
                  "Telegram API error on sendMessage: Forbidden: bot was kicked from the supergroup chat"}));
    EXPECT_EQ(fake.calls("sendMessage").size(), 2u);
    EXPECT_TRUE(logged().empty());
}

TEST_F(SendTest, AFailedLaterChunkLeavesTheEarlierOnesLogged) {
    auto calls = std::make_shared<int>(0);
    fake.respond("sendMessage", [calls](const FakeBotApi::Call&) {
        // The first chunk is accepted, and every request after it is refused.
        return ++*calls == 1 ? sent(101) : FakeBotApi::refused(400, "Bad Request: too fast");
    });
    // 5000 characters make two chunks, 4000 and 1000.
    auto result = send(std::string(5000, 'y'), std::nullopt);
    ASSERT_FALSE(result);
    // The second chunk was refused with its reply reference and again without it.
    EXPECT_EQ(fake.calls("sendMessage").size(), 3u);
    const auto log = logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message_id, 101);
}

TEST_F(SendTest, WithoutGetMeTheTextIsSentWithoutSenderDetails) {
    fake.script("getMe", {FakeBotApi::refused(401, "Unauthorized")});
    answer_in_turn();
    // The text's second line holds a profile marker; profile_payload reads back the JSON after it.
    auto sent = send("first line\n[[AGENT_PROFILE]] {\"name\":\"Planner\"}", std::nullopt);
    ASSERT_TRUE(sent) << sent.error().report();
    ASSERT_EQ(sent->size(), 1u);
    const StoredMessage& m = (*sent)[0];
    // With getMe refused, the sender's id, name and username stay empty, but the message is still
    // marked as sent by a bot.
    EXPECT_EQ(m.from_id, std::nullopt);
    EXPECT_EQ(m.from_name, std::nullopt);
    EXPECT_EQ(m.from_username, std::nullopt);
    EXPECT_TRUE(m.from_is_bot);
    EXPECT_EQ(m.profile_payload(), "{\"name\":\"Planner\"}");
}

}  // namespace
}  // namespace quorvex::telegram::test
