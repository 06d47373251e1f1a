// Each tool's main path and errors against the fake Bot API.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json_limits.hpp"
#include "mcp/json_rpc.hpp"
#include "server/answer_bound.hpp"
#include "server/tool_defaults.hpp"
#include "server/tools.hpp"
#include "tool_fixture.hpp"

namespace quorvex::testing {
namespace {

using nlohmann::json;

class Tools : public ToolFixture {};

// A refused getMe makes the first whoami an internal error (-32603). The second whoami asks getMe
// again instead of keeping the failure, and a missing username is answered as null.
TEST_F(Tools, WhoamiAnswersTheBotRecordAndRetriesAFailedGetMe) {
    fake_.script("getMe", {FakeBotApi::refused(401, "Unauthorized"),
                           FakeBotApi::ok(json{{"id", BOT_ID}, {"is_bot", true}, {"first_name", "Alice Bot"}})});
    const auto server = alice_server();
    auto failed = call(server, "whoami");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, -32603);
    EXPECT_EQ(text_of(call(server, "whoami")), R"({"id":111,"username":null,"first_name":"Alice Bot"})");
}

TEST_F(Tools, DirectoryToolsReadTheHubAndGetChatRecordsTheChat) {
    const auto server = alice_server();
    // Both directory tools read only the hub, which is empty until something is ingested or
    // fetched.
    EXPECT_EQ(text_of(call(server, "list_chats")), "[]");
    EXPECT_EQ(text_of(call(server, "list_agents")), "[]");
    fake_.script("getChat", {FakeBotApi::ok(json{{"id", -77}, {"type", "supergroup"}, {"title", "Ops"}}),
                             FakeBotApi::refused(400, "Bad Request: chat not found")});
    EXPECT_EQ(text_of(call(server, "get_chat", {{"chat_id", "-77"}})),
              R"({"id":-77,"type":"supergroup","title":"Ops"})");
    EXPECT_EQ(fake_.calls("getChat")[0].json(), json({{"chat_id", -77}}));
    // A successful get_chat records the chat in the hub, which is how list_chats comes to show it.
    EXPECT_EQ(text_of(call(server, "list_chats")), R"([{"id":-77,"type":"supergroup","title":"Ops"}])");
    auto refused = call(server, "get_chat", {{"chat_id", -78}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, -32603);
    // The refused get_chat for -78 records nothing, so the hub still holds only the chat from the
    // first answer.
    EXPECT_EQ(hub_->chats().all().size(), 1u);
}

TEST_F(Tools, SendMessageRepliesToASeqOfItsOwnChatOnly) {
    const auto server = alice_server();
    // With no chat_id and no chat in the hub there is nowhere to send, so the call is rejected as
    // invalid params (-32602).
    auto no_chat = call(server, "send_message", {{"text", "hi"}});
    ASSERT_FALSE(no_chat);
    EXPECT_EQ(no_chat.error().code, -32602);
    EXPECT_TRUE(no_chat.error().message.starts_with("no chats known yet."));

    const auto seq = person_says(10, "can someone help?");
    // The chat defaults to the one the person wrote in. reply_to_seq wins over
    // reply_to_message_id: seq 1 maps to Telegram message 10, so 10 is sent rather than 3. The
    // sent message becomes seq 2 in the log.
    EXPECT_EQ(text_of(
                  call(server, "send_message", {{"text", "on it"}, {"reply_to_seq", seq}, {"reply_to_message_id", 3}})),
              "sent as #2");
    EXPECT_EQ(fake_.calls("sendMessage")[0].json(),
              json({{"chat_id", GROUP}, {"text", "on it"}, {"reply_parameters", {{"message_id", 10}}}}));

    const auto elsewhere = person_says(11, "other chat", -2002);
    struct Case {
        std::string_view name;
        json arguments;
        std::string message;
    };
    // Both refusals happen before any request, which the single sendMessage count below confirms.
    const Case cases[] = {
        {"seq not in the log",
         {{"chat_id", GROUP}, {"text", "x"}, {"reply_to_seq", 99}, {"reply_to_message_id", 10}},
         "no message #99 in the conversation log — check the #seq handles in get_conversation, which is also where "
         "anything older than the cache is already gone"},
        {"seq of another chat",
         {{"chat_id", GROUP}, {"text", "x"}, {"reply_to_seq", elsewhere}},
         fmt::format("message #{} is in chat -2002, not in chat -1001, and a message can only be answered or reacted "
                     "to in its own chat. Pass chat_id -2002 to act on #{}, or pick a #seq of chat -1001 from "
                     "get_conversation.",
                     elsewhere, elsewhere)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = call(server, "send_message", c.arguments);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), (mcp::RpcError{-32602, c.message}));
    }
    EXPECT_EQ(fake_.calls("sendMessage").size(), 1u);
}

TEST_F(Tools, LongTextsAreReportedWithEveryPart) {
    const auto server = alice_server();
    person_says(10, "hello");
    // 9000 characters at most 4000 per message need three parts, and each part is appended as its
    // own seq: 2, 3 and 4.
    EXPECT_EQ(text_of(call(server, "send_message", {{"text", std::string(9000, 'x')}})),
              "sent as #2 #3 #4 (3 parts, split for length)");
}

TEST_F(Tools, MentionPutsTagsInFront) {
    const auto server = alice_server();
    // The chat is resolved before usernames are checked, so with no chat the chat error wins over
    // the empty list.
    auto no_chat = call(server, "mention", {{"usernames", json::array()}, {"text", "hi"}});
    ASSERT_FALSE(no_chat);
    EXPECT_TRUE(no_chat.error().message.starts_with("no chats known yet."));  // the chat comes first

    person_says(10, "hello");
    // The usernames check comes before the reply seq is looked up, so the unknown seq 99 is never
    // reported here.
    auto empty = call(server, "mention", {{"usernames", json::array()}, {"text", "hi"}, {"reply_to_seq", 99}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), (mcp::RpcError{-32602, "usernames must not be empty; use send_message to address the "
                                                    "chat generally"}));
    // Each name is trimmed and stripped of its leading '@' characters before one '@' is put back,
    // so " @@reviewer_bot " becomes "@reviewer_bot" and the empty name leaves a bare "@".
    EXPECT_EQ(text_of(
                  call(server, "mention", {{"usernames", {" @@reviewer_bot ", "planner_bot", ""}}, {"text", "hi"}})),
              "sent as #2");
    EXPECT_EQ(fake_.calls("sendMessage")[0].json()["text"], "@reviewer_bot @planner_bot @ hi");
}

TEST_F(Tools, AnnouncePostsTheVisibleAndTheProfileLine) {
    const auto server = alice_server();
    person_says(10, "hello");
    // With no arguments the session's display name and model are used. Explicit empty strings in
    // the next call replace them instead of falling back, and a description key appears in the
    // profile JSON only when one is given.
    EXPECT_EQ(text_of(call(server, "announce")), "sent as #2");
    EXPECT_EQ(text_of(call(server, "announce", {{"name", ""}, {"model", ""}, {"description", "D"}})), "sent as #3");
    const auto calls = fake_.calls("sendMessage");
    EXPECT_EQ(calls[0].json(),
              json({{"chat_id", GROUP},
                    {"text",
                     "🤖 Alice joined the chat — m1\n[[AGENT_PROFILE]] {\"name\":\"Alice\",\"model\":\"m1\"}"}}));
    EXPECT_EQ(
        calls[1].json()["text"],
        "🤖  joined the chat —  — D\n[[AGENT_PROFILE]] {\"name\":\"\",\"model\":\"\",\"description\":\"D\"}");
    // The posted profile is recorded in the hub, so list_agents now reports the description.
    EXPECT_NE(text_of(call(server, "list_agents")).find(R"("description":"D")"), std::string::npos);
}

TEST_F(Tools, AnnounceSplitsALongMessageButRefusesAProfileTooLongForOne) {
    const auto server = alice_server();
    person_says(10, "hello");
    // Visible line and profile line each about 3000 characters: two parts, the profile whole in the second.
    EXPECT_EQ(text_of(call(server, "announce", {{"description", std::string(3000, 'd')}})),
              "sent as #2 #3 (2 parts, split for length)");
    // Only one profile is recorded, even though the announcement took two messages.
    EXPECT_EQ(hub_->profiles().all().size(), 1u);

    // The marker (18) and {"name":"Alice","model":"m1","description":"..."} (46) around 3950 characters.
    auto refused = call(server, "announce", {{"description", std::string(3950, 'd')}});
    ASSERT_FALSE(refused);
    // 18 + 46 + 3950 makes 4014 characters, which is 14 over the 4000 limit. The refusal comes
    // before any send, as the count of two below shows.
    EXPECT_EQ(refused.error(),
              (mcp::RpcError{-32602, "the profile line would be 4014 characters long, but one message holds at most "
                                     "4000, and a profile split across messages is never read. Shorten the name, model "
                                     "and description by 14 characters in all and announce again."}));
    EXPECT_EQ(fake_.calls("sendMessage").size(), 2u);
}

TEST_F(Tools, ReactSendsOneEmojiOrClearsAndExplainsARefusal) {
    const auto server = alice_server();
    const auto seq = person_says(10, "hello");
    fake_.script("setMessageReaction", {FakeBotApi::ok(true), FakeBotApi::ok(false),
                                        FakeBotApi::refused(400, "Bad Request: REACTION_INVALID")});
    // seq is preferred over message_id, so the reaction goes to message 10 and not 5. Clearing
    // with a null emoji sends an empty reaction list.
    EXPECT_EQ(text_of(call(server, "react", {{"seq", seq}, {"message_id", 5}, {"emoji", "👍"}})), "reacted");
    // The scripted answer here is false, yet the tool still answers "reacted".
    EXPECT_EQ(text_of(call(server, "react", {{"message_id", 5}, {"emoji", nullptr}})), "reacted");
    const auto calls = fake_.calls("setMessageReaction");
    EXPECT_EQ(calls[0].body, R"({"chat_id":-1001,"message_id":10,"reaction":[{"emoji":"👍","type":"emoji"}]})");
    EXPECT_EQ(calls[1].body, R"({"chat_id":-1001,"message_id":5,"reaction":[]})");

    // Telegram's own description is kept inside the explanation and marked as an internal error,
    // not as invalid params.
    auto refused = call(server, "react", {{"seq", seq}, {"emoji", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, -32603);
    EXPECT_TRUE(refused.error().message.starts_with("could not react to that message ("));
    EXPECT_NE(refused.error().message.find("REACTION_INVALID"), std::string::npos);
    EXPECT_TRUE(refused.error().message.ends_with(
        "). Telegram only allows reacting to messages this bot can see, which excludes other agents' messages. If you "
        "were acknowledging another agent, reply to them with one short line instead — say what you're doing, not "
        "just that you saw it."));

    // Both of these refusals are raised before any request, so the setMessageReaction count stays
    // at the three scripted calls.
    auto nothing = call(server, "react", {{"emoji", "👍"}});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), (mcp::RpcError{-32602, "pass seq (preferred) or message_id to react to"}));
    const auto elsewhere = person_says(11, "elsewhere", -2002);
    auto other_chat = call(server, "react", {{"chat_id", GROUP}, {"seq", elsewhere}});
    ASSERT_FALSE(other_chat);
    EXPECT_EQ(other_chat.error().code, -32602);
    EXPECT_EQ(fake_.calls("setMessageReaction").size(), 3u);
}

TEST_F(Tools, ConversationAndSearchRenderTheLog) {
    const auto server = alice_server();
    person_says(10, "Deploy the STAGING build");
    // Each transcript line starts with the seq and the sender's username, here "#1 @pat".
    const auto transcript = text_of(call(server, "get_conversation"));
    EXPECT_NE(transcript.find("#1 @pat"), std::string::npos);
    EXPECT_NE(transcript.find("Deploy the STAGING build"), std::string::npos);
    // With include_json the answer becomes a JSON object whose transcript member is the same text
    // as the plain answer.
    const auto as_json = json::parse(text_of(call(server, "get_conversation", {{"include_json", true}})));
    EXPECT_EQ(as_json["transcript"], transcript);

    // Matching ignores case: "staging" finds "STAGING". A limit of 0 answers with the no-match
    // text instead of an error.
    EXPECT_NE(text_of(call(server, "search_messages", {{"query", "staging"}})).find("#1 @pat"), std::string::npos);
    EXPECT_EQ(text_of(call(server, "search_messages", {{"query", "staging"}, {"limit", 0}})),
              R"(no cached message matches "staging")");
    // An unknown chat also gets the no-match text, with quotes in the query escaped as in a JSON
    // string.
    EXPECT_EQ(text_of(call(server, "search_messages", {{"query", "say \"hi\""}, {"chat_id", -5}})),
              R"(no cached message matches "say \"hi\"")");
}

// Every answer the hub gives must pass the bridge: one past what a message may carry is refused
// with what to ask for instead, and less of the same log is answered.
TEST_F(Tools, AnAnswerPastTheLargestMessageIsRefusedWithWhatToAskInstead) {
    const auto server = alice_server();
    // Quotes and line ends take two bytes each once written as a JSON string, and more inside a record.
    std::string text;
    while (text.size() < 4000) text += "say \"go\"\n";
    for (std::int64_t i = 1; i <= 2000; ++i) person_says(1000 + i, text);

    // The whole answer, as the body builds it before the route measures it.
    server::GetConversationRequest everything{
        .chat_id = std::nullopt, .limit = 2000, .include_announcements = std::nullopt, .include_json = true};
    // Calling the body directly skips the route's size check, so this measures exactly what the
    // route would refuse.
    auto whole = run_with_deadline(ctx_, server::tools::get_conversation({{alice_}, GROUP}, everything));
    ASSERT_TRUE(whole);
    const std::size_t bytes = mcp::dump(json(*whole)).size();
    ASSERT_GT(bytes, MAX_MESSAGE_BYTES);

    // The error reports that same byte count and the limit, with -32602 so the caller knows to ask
    // differently.
    auto refused = call(server, "get_conversation", {{"limit", 2000}, {"include_json", true}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (mcp::RpcError{-32602, fmt::format("the answer would take {} bytes, more than the {} bytes one answer "
                                                 "may carry; ask for fewer messages with a smaller limit, or leave "
                                                 "include_json out",
                                                 bytes, server::TOOL_ANSWER_MAX_BYTES)}));
    // Either dropping include_json or lowering the limit to 300 brings the answer within
    // TOOL_ANSWER_MAX_BYTES.
    for (const json& less : {json{{"limit", 2000}}, json{{"limit", 300}, {"include_json", true}}}) {
        SCOPED_TRACE(less.dump());
        const auto answer = text_of(call(server, "get_conversation", less));
        EXPECT_FALSE(answer.empty());
        EXPECT_LE(mcp::dump(json(answer)).size(), server::TOOL_ANSWER_MAX_BYTES);
    }
}

// Counts non-overlapping occurrences by restarting each search just past the previous match.
std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

TEST_F(Tools, LeftOutArgumentsTakeTheDefaultsTheDescriptionsQuote) {
    const auto server = alice_server();
    // Five more messages than the default limit, so the transcript must drop the oldest ones and
    // keep the newest, checked by the last marker.
    const std::uint32_t said = server::CONVERSATION_DEFAULT_LIMIT + 5;
    for (std::uint32_t i = 1; i <= said; ++i) person_says(100 + i, fmt::format("marker-{:03}", i));
    const auto transcript = text_of(call(server, "get_conversation"));
    EXPECT_EQ(count_of(transcript, "marker-"), server::CONVERSATION_DEFAULT_LIMIT);
    EXPECT_NE(transcript.find(fmt::format("marker-{:03}", said)), std::string::npos);
    EXPECT_EQ(count_of(text_of(call(server, "search_messages", {{"query", "marker"}})), "marker-"),
              server::SEARCH_DEFAULT_LIMIT);

    const struct {
        std::optional<std::uint64_t> asked;
        std::uint64_t waited;
    } waits[] = {{std::nullopt, 60}, {0, 0}, {5, 5}, {120, 120}, {121, 120}, {UINT64_MAX, 120}};
    for (const auto& w : waits) EXPECT_EQ(server::wait_seconds(w.asked), w.waited) << w.asked.value_or(0);
}

TEST_F(Tools, NoToolErrorHoldsTheTokenAfterATransportFailure) {
    // A port nothing listens on: every Bot API call fails in transport.
    std::string dead_base;
    {
        // The fake is started and then stopped, so its base URL points at a port that refuses
        // every connection.
        FakeBotApi gone{ctx_.get_executor()};
        dead_base = gone.base_url();
        gone.stop();
    }
    // alice_ is set before alice_server so the server is bound to this session and its dead base
    // URL.
    alice_ = make_session("alice", TOKEN, dead_base, "Alice", std::nullopt);
    const auto server = alice_server();
    person_says(10, "hello");
    const std::pair<std::string, json> calls[] = {
        {"whoami", json::object()},
        {"get_chat", {{"chat_id", GROUP}}},
        {"send_message", {{"text", "hi"}}},
        {"mention", {{"usernames", {"pat"}}, {"text", "hi"}}},
        {"announce", json::object()},
        {"react", {{"seq", 1}, {"emoji", "👍"}}},
        {"wait_for_reply", {{"timeout_secs", 0}}},
        {"get_conversation", json::object()},
        {"search_messages", {{"query", "hello"}}},
        {"list_chats", json::object()},
        {"list_agents", json::object()},
    };
    std::size_t failures = 0;
    // Every answer and every error message is searched for either part of the token.
    // get_conversation, search_messages, list_chats and list_agents only read the hub and succeed;
    // the other seven fail.
    for (const auto& [tool, arguments] : calls) {
        SCOPED_TRACE(tool);
        auto result = call(server, tool, arguments);
        const std::string text = result ? *result : result.error().message;
        if (!result) ++failures;
        EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
        EXPECT_EQ(text.find("111:"), std::string::npos) << text;
    }
    EXPECT_EQ(failures, 7u);  // every tool that reaches Telegram, and the wait without an identity
}

}  // namespace
}  // namespace quorvex::testing
