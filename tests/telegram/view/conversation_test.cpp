// Conversation assembly, render_messages and the compact JSON forms.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/telegram_records.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/recording.hpp"
#include "telegram/view/conversation.hpp"
#include "telegram/view/conversation_json.hpp"

namespace quorvex::telegram {
namespace {

using testing::raw_chat;
using testing::raw_message;
using testing::raw_user;

// Ann is a person, while Scout and Other are bots. `me` carries Scout's id 100 and username, so in
// the calls below Scout's messages count as the agent's own.
const auto ann = raw_user(5, "Ann", "ann", false);
const auto scout = raw_user(100, "Scout", "scout_bot", true);
const auto peer_bot = raw_user(200, "Other", "other_bot", true);
const BotIdentity me{100, "scout_bot"};

TEST(Conversation, LimitOlderAndHeader) {
    Hub hub;
    auto chat = raw_chat(-1, "supergroup", "Dev");
    // Sixty messages in chat -1 alternate senders: odd i comes from Ann and even i from Scout. So
    // message 60 is the agent's own, and the first one shown, 11, is Ann's.
    for (int i = 1; i <= 60; ++i) ingest(hub, raw_message(chat, i, i % 2 ? ann : scout, fmt::format("m{}", i)));
    ingest(hub, raw_message(chat, 61, peer_bot, "[[AGENT_PROFILE]] {\"model\":\"m1\"}"));  // hidden, counted in roster

    // A limit of 50 over 60 visible messages leaves 60 − 50 = 10 cached above, and the list starts
    // at seq 11. The hidden profile message raises neither newest_seq nor the list.
    const auto c = conversation(hub, -1, 50, false, true, me);
    EXPECT_EQ(c.newest_seq, 60u);
    EXPECT_EQ(c.older_cached, 10u);
    ASSERT_TRUE(c.messages);
    ASSERT_EQ(c.messages->size(), 50u);
    EXPECT_EQ(c.messages->front().seq, 11u);
    ASSERT_EQ(c.agents.size(), 1u);
    EXPECT_EQ(c.agents[0].bot_id, 200);
    // The header is built in this order: chat type and title, humans by username, agents with the
    // own bot marked (you) and the other marked idle with its profile's model, then the
    // older-count line, a blank line and the first message.
    EXPECT_TRUE(c.transcript.starts_with(
        "supergroup · Dev\n"
        "humans: @ann\n"
        "agents: @scout_bot (you) · @other_bot (idle — will not see this until its next turn) — m1\n"
        "(10 older message(s) cached above — raise `limit` to see them)\n\n#11 @ann · "))
        << c.transcript;
    // The agent's own message is the newest: no warning.
    EXPECT_TRUE(c.transcript.ends_with("  m60\n")) << c.transcript;

    // A limit of zero lists nothing. newest_seq stays empty, no messages list is returned, and all
    // 61 ingested messages count as older, the profile message included.
    const auto none = conversation(hub, -1, 0, true, false, me);
    EXPECT_FALSE(none.newest_seq);
    EXPECT_EQ(none.older_cached, 61u);
    EXPECT_FALSE(none.messages);
    EXPECT_TRUE(none.transcript.ends_with("(61 older message(s) cached above — raise `limit` to see them)\n\n"
                                          "(no messages yet)"));

    // A chat the hub never saw gives a bare placeholder transcript. serialize drops every empty
    // field, which leaves only the transcript key.
    const auto unknown = conversation(hub, -999, 50, false, false, me);
    EXPECT_EQ(unknown.transcript, "(no messages yet)");
    EXPECT_EQ(unknown.serialize(), R"j({"transcript":"(no messages yet)"})j");
}

// Profiles posted in other chats (-2, -3) are not listed for -1 while only Ann has spoken there.
TEST(Conversation, ProfilesListedOnlyWhereTheyMatter) {
    Hub hub;
    ingest(hub, raw_message(raw_chat(-2), 1, peer_bot, "[[AGENT_PROFILE]] {\"description\":\"elsewhere\"}"));
    ingest(hub, raw_message(raw_chat(-3), 1, scout, "[[AGENT_PROFILE]] {\"name\":\"bare\"}"));
    ingest(hub, raw_message(raw_chat(-1), 1, ann, "hi"));
    EXPECT_TRUE(conversation(hub, -1, 50, false, false, me).agents.empty());
    ingest(hub, raw_message(raw_chat(-1), 2, peer_bot, "hello"));
    ingest(hub, raw_message(raw_chat(-1), 3, scout, "hey"));
    // Listing depends on the bot having spoken in this chat, not on where its profile was posted:
    // bot 200's profile came from chat -2.
    const auto agents = conversation(hub, -1, 50, false, false, me).agents;
    ASSERT_EQ(agents.size(), 1u);  // the bare profile never is
    EXPECT_EQ(agents[0].bot_id, 200);
}

TEST(Conversation, ListeningMarkShowsInTheHeader) {
    Hub hub;
    ingest(hub, raw_message(raw_chat(-1, "group", "G"), 1, peer_bot, "x"));
    // While the guard holds bot 200, the header marks it (listening). Once release is called, the
    // idle note shows instead.
    auto guard = start_listening(hub.listening(), 200);
    EXPECT_NE(conversation(hub, -1, 5, false, false, std::nullopt).transcript.find("@other_bot (listening)"),
              std::string::npos);
    guard.release();
    EXPECT_NE(conversation(hub, -1, 5, false, false, std::nullopt).transcript.find("@other_bot (idle"),
              std::string::npos);
}

// Message id 1 exists in both chats, from different senders, so a reply's target has to be looked
// up in the reply's own chat.
TEST(RenderMessages, RepliesResolveInTheirOwnChat) {
    Hub hub;
    ingest(hub, raw_message(raw_chat(-1), 1, scout, "mine in -1"));
    ingest(hub, raw_message(raw_chat(-2), 1, peer_bot, "theirs in -2"));
    auto reply = raw_message(raw_chat(-1), 2, ann, "thanks");
    reply.reply_to_message = raw_message(raw_chat(-1), 1, scout, "mine in -1");
    // Seqs run across the whole hub, not per chat. The two earlier messages took 1 and 2, so this
    // reply is #3.
    const auto appended = ingest(hub, std::move(reply));
    ASSERT_TRUE(appended);
    const auto text = render_messages(hub, {*appended}, me);
    EXPECT_TRUE(text.starts_with("#3 @ann · ")) << text;
    // The reply targets the agent's own #1, so it is marked FOR YOU. Because a person spoke last,
    // the warning follows.
    EXPECT_NE(text.find(" · ◄ FOR YOU · ↳#1 · human\n  thanks\n\n⚠ @ann spoke last at #3"), std::string::npos) << text;
    // The same message id answered in the other chat is the other agent's message there.
    auto elsewhere = raw_message(raw_chat(-2), 2, ann, "ok");
    elsewhere.reply_to_message = raw_message(raw_chat(-2), 1, peer_bot, "theirs in -2");
    const auto second = ingest(hub, std::move(elsewhere));
    ASSERT_TRUE(second);
    const auto other_text = render_messages(hub, {*second}, me);
    // In -2 the same message id 1 is seq 2 and belongs to the peer bot, so the reply points at #2
    // and is not for the agent.
    EXPECT_NE(other_text.find(" · ↳#2 · human\n  ok\n"), std::string::npos) << other_text;
    EXPECT_EQ(other_text.find("FOR YOU"), std::string::npos);
    // An empty list renders to an empty string, with no header and no placeholder.
    EXPECT_EQ(render_messages(hub, {}, me), "");
    // Without identity nothing is the agent's own or addressed to it.
    EXPECT_EQ(render_messages(hub, {*appended}, std::nullopt).find("FOR YOU"), std::string::npos);
}

// A minimal message from a person, used as the base for the JSON cases. Each case changes only
// what it tests.
MessageView json_view() {
    MessageView v;
    v.seq = 3;
    v.message_id = 30;
    v.age = "now";
    v.from = "ann";
    v.from_is_human = true;
    v.text = "hi";
    return v;
}

// Serialization writes keys in a fixed order and leaves out empty optionals, false flags and empty
// lists. A messages list that is present but empty is still written as [].
TEST(ConversationJson, Table) {
    auto full = json_view();
    full.from_is_bot = true;
    full.from_is_human = false;
    full.is_self = true;
    full.addressed_to_me = true;
    full.mentions = {"a", "b"};
    full.reply_to = ReplyRef{.message_id = 29, .seq = 2, .from = "bob", .excerpt = "q\"uote"};
    auto older = json_view();
    older.from.reset();
    older.from_is_human = false;
    older.text.reset();
    // A reply whose target is not in the log carries only its message id, and that is all that
    // serializes.
    older.reply_to = ReplyRef{.message_id = 1, .seq = std::nullopt, .from = std::nullopt, .excerpt = std::nullopt};
    AgentProfile bare;
    bare.bot_id = 7;
    bare.chat_id = -1;
    bare.last_seen = 100;
    AgentProfile rich = bare;
    rich.username = "u";
    rich.name = "n";
    rich.model = "m";
    rich.description = "d";

    struct Case {
        std::string_view name;
        Conversation conversation;
        std::string expected;
    };
    // The Conversation fields are initialized in this order: transcript, newest_seq, older_cached,
    // messages, agents.
    const std::vector<Case> cases = {
        {"only transcript and newest seq",
         {"t", 12, std::nullopt, std::nullopt, {}},
         R"({"transcript":"t","newest_seq":12})"},
        {"json asked, nothing shown",
         {"t", std::nullopt, std::nullopt, std::vector<MessageView>{}, {}},
         R"({"transcript":"t","messages":[]})"},
        {"person's message: false flags and empty lists left out",
         {"t", 3, 4, std::vector{json_view()}, {}},
         R"({"transcript":"t","newest_seq":3,"older_cached":4,"messages":[{"seq":3,"message_id":30,"age":"now","from":"ann","from_is_human":true,"text":"hi"}]})"},
        {"every key",
         {"t", 3, std::nullopt, std::vector{full}, {rich}},
         R"({"transcript":"t","newest_seq":3,"messages":[{"seq":3,"message_id":30,"age":"now","from":"ann","from_is_bot":true,"is_self":true,"addressed_to_me":true,"mentions":["a","b"],"reply_to":{"message_id":29,"seq":2,"from":"bob","excerpt":"q\"uote"},"text":"hi"}],"agents":[{"bot_id":7,"username":"u","name":"n","model":"m","description":"d","chat_id":-1,"last_seen":100}]})"},
        {"reply out of the log, bare profile",
         {"t", 3, std::nullopt, std::vector{older}, {bare}},
         R"({"transcript":"t","newest_seq":3,"messages":[{"seq":3,"message_id":30,"age":"now","reply_to":{"message_id":1}}],"agents":[{"bot_id":7,"chat_id":-1,"last_seen":100}]})"},
        {"transcript escapes: line feeds and controls, marks unescaped",
         {"a\n\t\x01 · ◄ → ↳ ⚠ —", std::nullopt, std::nullopt, std::nullopt, {}},
         "{\"transcript\":\"a\\n\\t\\u0001 · ◄ → ↳ ⚠ —\"}"},
        {"ill-formed UTF-8 written as U+FFFD",
         {"a\xff\x1f", std::nullopt, std::nullopt, std::nullopt, {}},
         "{\"transcript\":\"a\xef\xbf\xbd\\u001f\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.conversation.serialize(), c.expected);
    }
    // Profiles serialize to a plain JSON array. An empty list gives [], and duplicates are kept
    // rather than merged.
    EXPECT_EQ(agent_profiles_json({}), "[]");
    EXPECT_EQ(agent_profiles_json({bare, bare}),
              R"([{"bot_id":7,"chat_id":-1,"last_seen":100},{"bot_id":7,"chat_id":-1,"last_seen":100}])");
}

}  // namespace
}  // namespace quorvex::telegram
