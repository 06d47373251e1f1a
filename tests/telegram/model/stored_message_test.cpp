/*
 * Checks that StoredMessage::from_raw turns a message read by read_raw_message into its stored
 * form. The stored form holds the sender fields, the bot and human flags, the text taken from text
 * or caption, the mentions found in it, the profile announcement and the reply target. Each table
 * row is parsed from JSON, converted and compared field by field. A last message without text or
 * sender checks that the chat id and the edit date are copied.
 */
#include "telegram/model/stored_message.hpp"

#include <gtest/gtest.h>

namespace quorvex::telegram {
namespace {

// A parse failure fails the current test and prints the parser's error text. A default RawMessage
// is still returned, so the loop goes on to check the remaining rows.
RawMessage message_from_json(std::string_view json) {
    auto m = read_raw_message(json);
    EXPECT_TRUE(m) << m.error().text();
    return m ? std::move(*m) : RawMessage{};
}

TEST(StoredMessageTest, FromRaw) {
    // Expectations for one row. A field left as nullopt means the stored message must have no
    // value there.
    struct Case {
        std::string_view name;
        std::string_view json;
        std::optional<std::int64_t> from_id;
        std::optional<std::string> from_name, from_username;
        bool bot, human;
        std::optional<std::string> text;
        std::vector<std::string> mentions;
        std::optional<std::string_view> profile;  // the profile line's JSON
        std::optional<std::int64_t> reply_to;
    };
    // In these rows the expected name is the username when there is one ("help_bot", not
    // "Helper"), and the first name otherwise. A bot sender is not human, and a post with no
    // "from" is neither. A caption is used only when "text" is absent: an empty "text" still wins,
    // so "@cap" gives no mention. The reply row expects the id of the nested message, 9.
    const Case cases[] = {
        {"sender without username",
         R"({"message_id":1,"date":2,"chat":{"id":-5,"type":"group"},"from":{"id":7,"first_name":"Ann"},"text":"hi @bob"})",
         7,
         "Ann",
         std::nullopt,
         false,
         true,
         "hi @bob",
         {"bob"},
         std::nullopt,
         std::nullopt},
        {"sender with username",
         R"({"message_id":1,"date":2,"chat":{"id":-5,"type":"group"},"from":{"id":8,"first_name":"Helper","username":"help_bot","is_bot":true},"text":"x\n[[AGENT_PROFILE]] {}"})",
         8,
         "help_bot",
         "help_bot",
         true,
         false,
         "x\n[[AGENT_PROFILE]] {}",
         {},
         "{}",
         std::nullopt},
        {"channel post without sender",
         R"({"message_id":1,"date":2,"chat":{"id":-100,"type":"channel"},"text":"news"})",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         "news",
         {},
         std::nullopt,
         std::nullopt},
        {"photo whose caption mentions Ann",
         R"({"message_id":1,"date":2,"chat":{"id":-5,"type":"group"},"photo":[{"file_id":"f"}],"caption":"for @Ann"})",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         "for @Ann",
         {"Ann"},
         std::nullopt,
         std::nullopt},
        {"text wins over caption",
         R"({"message_id":1,"date":2,"chat":{"id":-5,"type":"group"},"text":"","caption":"@cap"})",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         "",
         {},
         std::nullopt,
         std::nullopt},
        {"neither text nor caption, a reply",
         R"({"message_id":1,"date":2,"chat":{"id":-5,"type":"group"},"reply_to_message":{"message_id":9,"date":1,"chat":{"id":-5,"type":"group"}}})",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         false,
         std::nullopt,
         {},
         std::nullopt,
         9},
    };
    // Every row uses message_id 1 and date 2, so those checks are the same for all rows. seq is
    // expected to be 0 straight out of from_raw.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredMessage m = StoredMessage::from_raw(message_from_json(c.json));
        EXPECT_EQ(m.seq, 0u);
        EXPECT_EQ(m.message_id, 1);
        EXPECT_EQ(m.date, 2);
        EXPECT_EQ(m.from_id, c.from_id);
        EXPECT_EQ(m.from_name, c.from_name);
        EXPECT_EQ(m.from_username, c.from_username);
        EXPECT_EQ(m.from_is_bot, c.bot);
        EXPECT_EQ(m.from_is_human, c.human);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.mentions, c.mentions);
        // A message is an announcement exactly when it carries a profile payload, so both checks
        // are driven by the same column.
        EXPECT_EQ(m.is_announcement(), c.profile.has_value());
        EXPECT_EQ(m.profile_payload(), c.profile);
        EXPECT_EQ(m.reply_to_message_id, c.reply_to);
    }
    // This message has no text, sender or reply. It is used only to check that chat.id (-5) and
    // edit_date (4) reach the stored fields.
    const StoredMessage edited = StoredMessage::from_raw(
        message_from_json(R"({"message_id":3,"date":2,"edit_date":4,"chat":{"id":-5,"type":"group"}})"));
    EXPECT_EQ(edited.chat_id, -5);
    EXPECT_EQ(edited.edit_date, 4);
}

}  // namespace
}  // namespace quorvex::telegram
