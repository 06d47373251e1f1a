// The tool request readers: what they accept and the exact texts they refuse with.

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/requests.hpp"

namespace quorvex::server {
namespace {

using nlohmann::json;

// Reads `arguments` with R's reader and gives the error text, or "" on success.
template <class R>
std::string failure_of(const json& arguments) {
    // On failure, the error's text() is the exact string a case compares. On success, the result
    // is the empty string.
    auto r = R::deserialize(arguments);
    return r ? std::string() : r.error().text();
}

// Each case gives a reader, raw JSON arguments and the exact refusal text. An empty text means the
// arguments are accepted.
TEST(RequestReaders, RefuseWithTheReaderTexts) {
    struct Case {
        std::string_view name;
        std::function<std::string(const json&)> read;
        std::string_view arguments;
        std::string_view error;  // empty: accepted
    };
    // The cases pin several rules. Key matching is case-sensitive, so "Text" leaves text missing.
    // A present key with a bad value is reported before a missing required field. Keys are
    // examined in byte order, so "chat_id" fails before "text". Unknown keys are skipped whatever
    // they hold. The u32 range is exact: 4294967295 is accepted and 4294967296 is refused. Number
    // literals written with a decimal point or exponent count as floats, so 1e2 is reported as
    // 100.0. A literal too large for 64 bits is also read as a float and shown as 1e20.
    const Case cases[] = {
        {"send_message {}", failure_of<SendMessageRequest>, "{}", "missing field `text`"},
        {"key in another case", failure_of<SendMessageRequest>, R"({"Text":"hi"})", "missing field `text`"},
        {"text null", failure_of<SendMessageRequest>, R"({"text":null})", "invalid type: null, expected a string"},
        {"text number", failure_of<SendMessageRequest>, R"({"text":5})",
         "invalid type: integer `5`, expected a string"},
        {"first bad key in byte order wins", failure_of<SendMessageRequest>, R"({"text":5,"chat_id":"x"})",
         R"(expected an integer string, got "x")"},
        {"bad value beats a missing field", failure_of<SendMessageRequest>, R"({"reply_to_seq":-1})",
         "expected a non-negative integer, got -1"},
        {"unknown keys are never examined", failure_of<SendMessageRequest>, R"({"text":"","zzz":{"a":[1]},"A":null})",
         ""},
        {"mention {}", failure_of<MentionRequest>, "{}", "missing field `usernames`"},
        {"mention usernames only", failure_of<MentionRequest>, R"({"usernames":[]})", "missing field `text`"},
        {"usernames a string", failure_of<MentionRequest>, R"({"usernames":"bob","text":"x"})",
         R"(invalid type: string "bob", expected a sequence)"},
        {"usernames with a number", failure_of<MentionRequest>, R"({"usernames":["a",7],"text":"x"})",
         "invalid type: integer `7`, expected a string"},
        {"get_chat {}", failure_of<GetChatRequest>, "{}", "missing field `chat_id`"},
        {"get_chat null", failure_of<GetChatRequest>, R"({"chat_id":null})",
         "expected an integer or numeric string, got null"},
        {"limit string", failure_of<GetConversationRequest>, R"({"limit":"10"})",
         R"(invalid type: string "10", expected u32)"},
        {"limit 50.0", failure_of<GetConversationRequest>, R"({"limit":50.0})",
         "invalid type: floating point `50.0`, expected u32"},
        {"limit 1e2", failure_of<GetConversationRequest>, R"({"limit":1e2})",
         "invalid type: floating point `100.0`, expected u32"},
        {"limit -1", failure_of<GetConversationRequest>, R"({"limit":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"limit 2^32", failure_of<GetConversationRequest>, R"({"limit":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"limit max", failure_of<GetConversationRequest>, R"({"limit":4294967295})", ""},
        {"include_json string", failure_of<GetConversationRequest>, R"({"include_json":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {"include_json 1", failure_of<GetConversationRequest>, R"({"include_json":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"timeout string", failure_of<WaitForReplyRequest>, R"({"timeout_secs":"30"})",
         R"(invalid type: string "30", expected u64)"},
        {"timeout huge literal", failure_of<WaitForReplyRequest>, R"({"timeout_secs":100000000000000000000})",
         "invalid type: floating point `1e20`, expected u64"},
        {"timeout sequence", failure_of<WaitForReplyRequest>, R"({"timeout_secs":[1]})",
         "invalid type: sequence, expected u64"},
        {"name a map", failure_of<AnnounceRequest>, R"({"name":{}})", "invalid type: map, expected a string"},
        {"emoji true", failure_of<ReactRequest>, R"({"emoji":true})",
         "invalid type: boolean `true`, expected a string"},
        {"search {}", failure_of<SearchMessagesRequest>, "{}", "missing field `query`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are parsed per case, so a parse failure names the case through
        // SCOPED_TRACE.
        EXPECT_EQ(c.read(json::parse(c.arguments)), c.error);
    }
}

// Accepted values are kept as received. Numeric strings become integers for chat_id and
// reply_to_seq. The text keeps its whitespace. A null optional field is treated as absent. The
// unknown "chatId" is ignored. The usernames keep their order and duplicates.
TEST(RequestReaders, TakeValuesAsReceived) {
    auto send = SendMessageRequest::deserialize(json::parse(
        R"({"chat_id":"-100123","text":"  hi\n","reply_to_seq":"7","reply_to_message_id":null,"chatId":1})"));
    ASSERT_TRUE(send);
    EXPECT_EQ(send->chat_id, -100123);
    EXPECT_EQ(send->text, "  hi\n");
    EXPECT_EQ(send->reply_to_seq, 7u);
    EXPECT_FALSE(send->reply_to_message_id);

    // The reader stores a timeout of 100000 unchanged and does not clamp it. A null only_addressed
    // leaves that optional empty, like an omitted chat_id.
    auto wait = WaitForReplyRequest::deserialize(json::parse(R"({"timeout_secs":100000,"only_addressed":null})"));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->timeout_secs, 100000u);
    EXPECT_FALSE(wait->only_addressed);
    EXPECT_FALSE(wait->chat_id);

    auto mention = MentionRequest::deserialize(json::parse(R"({"usernames":["b","a","b"],"text":""})"));
    ASSERT_TRUE(mention);
    EXPECT_EQ(mention->usernames, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(mention->text, "");

    // A float with no fractional part is accepted as chat_id 5, while the limit field above
    // refuses every float.
    auto chat = GetChatRequest::deserialize(json::parse(R"({"chat_id":5.0})"));
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->chat_id, 5);
}

}  // namespace
}  // namespace quorvex::server
