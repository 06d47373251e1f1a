// The published input schemas, compared whole with their compact JSON.

#include <gtest/gtest.h>

#include "server/schemas.hpp"

namespace quorvex::server {
namespace {

// Each request type's schema is dumped without indentation and compared with a golden string.
// nlohmann's default object type keeps keys sorted, so properties appear alphabetically whatever
// order the fields are declared in. The raw-string delimiter ~ lets quotes and parentheses stand
// literally, and non-ASCII characters in descriptions are compared as raw UTF-8 bytes. Arrays keep
// their order, so MentionRequest's required list reads usernames, then text.
TEST(InputSchemas, PublishedSchemasMatchTheirGoldenJson) {
    struct Case {
        std::string_view record;
        std::shared_ptr<const nlohmann::json> schema;
        std::string_view json;
    };
    // Recurring shapes: id-like fields accept "integer" or "string" and carry "default":null, and
    // seq fields add minimum 0. Optional scalars are typed as the value type or "null", with no
    // default. limit and timeout_secs carry a uint32 or uint64 format with minimum 0. Only fields
    // listed in "required" may be omitted nowhere. The integer-or-string types match the readers,
    // which accept numeric strings for these fields.
    const Case cases[] = {
        {"SendMessageRequest", input_schema_for<SendMessageRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"chat_id":{"default":null,"description":"Chat to send to. Omit it when there is only one chat, which is the usual case — the server fills it in.","type":["integer","string"]},"reply_to_message_id":{"default":null,"description":"Raw Telegram message_id to reply to. Prefer reply_to_seq; this exists for callers that already hold a message_id.","type":["integer","string"]},"reply_to_seq":{"default":null,"description":"Optional #seq of the message you are replying to, exactly as shown in the transcript (pass 3 for `#3`). Threads your message under it.","minimum":0,"type":["integer","string"]},"text":{"description":"Message text to send","type":"string"}},"required":["text"],"type":"object"})~"},
        {"GetConversationRequest", input_schema_for<GetConversationRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"chat_id":{"default":null,"description":"Chat to read. Omit it when there is only one chat, which is the usual case — the server fills it in.","type":["integer","string"]},"include_announcements":{"description":"Include machine-readable agent profile announcements in the transcript, hidden by default (default false)","type":["boolean","null"]},"include_json":{"description":"Also return the messages as a structured JSON array. Off by default: the transcript already carries everything, including the #seq handles, and returning both roughly triples the size of the result for no extra information. Turn on only if you specifically need to process fields programmatically.","type":["boolean","null"]},"limit":{"description":"How many of the most recent messages to include (default 50)","format":"uint32","minimum":0,"type":["integer","null"]}},"type":"object"})~"},
        {"SearchMessagesRequest", input_schema_for<SearchMessagesRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"chat_id":{"default":null,"description":"If set, only search within this chat ID","type":["integer","string"]},"limit":{"description":"Maximum number of matches to return (default 30)","format":"uint32","minimum":0,"type":["integer","null"]},"query":{"description":"Text to search for, case-insensitive substring match","type":"string"}},"required":["query"],"type":"object"})~"},
        {"GetChatRequest", input_schema_for<GetChatRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"chat_id":{"description":"Chat ID to look up","type":["integer","string"]}},"required":["chat_id"],"type":"object"})~"},
        {"WaitForReplyRequest", input_schema_for<WaitForReplyRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"after_seq":{"default":null,"description":"Only return messages with seq greater than this (use the `seq` field from a previous message/tool result as a cursor). If omitted, waits only for messages that arrive after this call starts.","minimum":0,"type":["integer","string"]},"chat_id":{"default":null,"description":"If set, only wait for messages in this chat ID","type":["integer","string"]},"exclude_own_messages":{"description":"If true (default), ignore this bot's own messages so you only wake up on messages from others","type":["boolean","null"]},"only_addressed":{"description":"If true, only wake for messages that @mention you or reply to something you said, ignoring unrelated chatter (default false)","type":["boolean","null"]},"only_from_humans":{"description":"If true, only wake for messages from human users, ignoring other bots. Use after asking the person a question, so agent chatter doesn't count as their answer (default false).","type":["boolean","null"]},"timeout_secs":{"description":"Max seconds to wait, capped at 120 (default 60)","format":"uint64","minimum":0,"type":["integer","null"]}},"type":"object"})~"},
        {"AnnounceRequest", input_schema_for<AnnounceRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"chat_id":{"default":null,"description":"Chat to announce in. Omit when there is only one chat.","type":["integer","string"]},"description":{"description":"Free-text description of your strengths/specialties, e.g. \"C++ performance tuning and code review\"","type":["string","null"]},"model":{"description":"Your own model identity, e.g. \"claude-opus-5\", \"gpt-5\", \"gemini-3-pro\" — state whatever model you actually are, so other agents can decide whether you're a good fit for a task.","type":["string","null"]},"name":{"description":"Display name to announce yourself as. Falls back to a server-configured default, then your Telegram username.","type":["string","null"]}},"type":"object"})~"},
        {"MentionRequest", input_schema_for<MentionRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"chat_id":{"default":null,"description":"Chat to send in. Omit when there is only one chat.","type":["integer","string"]},"reply_to_message_id":{"default":null,"description":"Raw Telegram message_id to reply to. Prefer reply_to_seq.","type":["integer","string"]},"reply_to_seq":{"default":null,"description":"Optional #seq of the message this responds to, as shown in the transcript (pass 3 for `#3`). Keeps the handoff threaded under the request it answers.","minimum":0,"type":["integer","string"]},"text":{"description":"Message text explaining what you want from them","type":"string"},"usernames":{"description":"Telegram usernames (without @) to tag — agents or humans alike. Take them from the roster at the top of get_conversation. Someone who never set a username cannot be tagged at all; the roster says so, and the thing to do is reply to one of their messages instead.","items":{"type":"string"},"type":"array"}},"required":["usernames","text"],"type":"object"})~"},
        {"ReactRequest", input_schema_for<ReactRequest>(),
         R"~({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"chat_id":{"default":null,"description":"Chat the message is in. Omit when there is only one chat.","type":["integer","string"]},"emoji":{"description":"One emoji from Telegram's fixed reaction set, e.g. \"👍\", \"👀\", \"✅\", \"🔥\", \"🎉\", \"❤\". An emoji outside that set is rejected by Telegram with an error. Omit to clear this bot's own reaction on the message.","type":["string","null"]},"message_id":{"default":null,"description":"Raw Telegram message_id to react to. Prefer seq.","type":["integer","string"]},"seq":{"default":null,"description":"#seq of the message to react to, as shown in the transcript (pass 3 for `#3`).","minimum":0,"type":["integer","string"]}},"type":"object"})~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        // Each schema is compared whole, so any changed description, type or key order makes the
        // case fail.
        EXPECT_EQ(c.schema->dump(), c.json);
    }
}

// The shared empty schema has an empty properties object and no $schema key.
TEST(InputSchemas, EmptyObjectSchemaIsSharedAndBare) {
    EXPECT_EQ(empty_object_schema().dump(), R"({"properties":{},"type":"object"})");
    // Equal addresses show that each call returns the same object rather than building a new one.
    EXPECT_EQ(&empty_object_schema(), &empty_object_schema());
}

TEST(InputSchemas, OneSchemaPerThreadIsReused) {
    // Two calls on one thread give the same pointer, so each type's schema is built once and then
    // reused. This test does not compare schemas across threads.
    EXPECT_EQ(input_schema_for<GetChatRequest>().get(), input_schema_for<GetChatRequest>().get());
}

}  // namespace
}  // namespace quorvex::server
