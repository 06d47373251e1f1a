// The addressed-to-me rule, with the replied-to message found among the
// messages read (as a message view does) and in the hub's log (as a wait does).

#include <gtest/gtest.h>

#include "telegram/hub/addressed.hpp"
#include "telegram/view/message_view.hpp"

namespace quorvex::telegram {
namespace {

// Each case is judged twice, by MessageView::build over the by_key index and by addressed_to_me
// over the MessageLog, and both must match the expected answer.
TEST(AddressedToMe, TheMessagesReadAndTheLogGiveTheSameAnswer) {
    const BotIdentity me{100, "Scout_Bot"};
    // Builds a StoredMessage with only chat, id, sender, mentions and replied-to id set; a nullopt
    // sender stands for a message without one.
    auto msg = [](std::int64_t chat, std::int64_t id, std::optional<std::int64_t> from,
                  std::vector<std::string> mentions, std::optional<std::int64_t> reply_to) {
        StoredMessage m;
        m.chat_id = chat;
        m.message_id = id;
        m.from_id = from;
        m.mentions = std::move(mentions);
        m.reply_to_message_id = reply_to;
        return m;
    };
    // The log: my message 1 and a person's message 2 in chat -1; another agent's message 1 in chat -2.
    const std::vector<StoredMessage> log = {msg(-1, 1, 100, {}, {}), msg(-1, 2, 5, {}, {}), msg(-2, 1, 200, {}, {}),
                                            msg(-1, 3, std::nullopt, {}, {})};
    // The index and the log hold the same four messages, so a difference between the two answers
    // comes from the lookup, not from the data.
    const auto by_key = index_by_key(log);
    MessageLog logged;
    for (const auto& m : log) logged.push(m, false);
    struct Case {
        std::string_view name;
        StoredMessage message;
        std::optional<BotIdentity> identity;
        bool expected;
    } cases[] = {
        {"another bot mentions me in other capitals", msg(-1, 10, 200, {"SCOUT_bot"}, {}), me, true},
        {"my own message mentioning me", msg(-1, 10, 100, {"scout_bot"}, {}), me, false},
        {"a person replies to my message", msg(-1, 10, 5, {}, 1), me, true},
        {"the same id in another chat is another agent's", msg(-2, 10, 5, {}, 1), me, false},
        {"a reply to a person", msg(-1, 10, 6, {}, 2), me, false},
        {"a reply to a message that left the log", msg(-1, 10, 6, {}, 99), me, false},
        {"a reply to a message without sender", msg(-1, 10, 6, {}, 3), me, false},
        {"a mention longer than the username", msg(-1, 10, 6, {"scout_bot2"}, {}), me, false},
        {"no identity", msg(-1, 10, 6, {"scout_bot"}, 1), std::nullopt, false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags any failure with the case's name, since one loop checks all nine
        // cases.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageView::build(c.message, c.identity, by_key, 0).addressed_to_me, c.expected);
        EXPECT_EQ(addressed_to_me(c.message, c.identity, logged), c.expected);
    }

    // A reply in chat -2 to id 1 finds log[2], the message from sender 200, not my message 1 in
    // chat -1, so the view has a reply_to yet is neither mine nor addressed to me.
    const auto v = MessageView::build(msg(-2, 10, 5, {}, 1), me, by_key, 0);
    ASSERT_TRUE(v.reply_to);
    EXPECT_FALSE(v.is_self);
    EXPECT_FALSE(v.addressed_to_me);
    // The found message is told apart by seq, since message id 1 alone would also match log[0].
    EXPECT_EQ(v.reply_to->seq, log[2].seq);
}

}  // namespace
}  // namespace quorvex::telegram
