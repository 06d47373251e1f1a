// The wait's filters: which new messages end a wait.

#include <gtest/gtest.h>

#include "telegram/hub/wait.hpp"

namespace quorvex::telegram {
namespace {

constexpr std::int64_t WAIT_CHAT = -1001;
constexpr std::int64_t WAIT_BOT = 111;

StoredMessage wait_candidate(std::int64_t id, std::optional<std::int64_t> from, bool human,
                             std::vector<std::string> mentions, std::optional<std::int64_t> reply_to = std::nullopt) {
    StoredMessage m;
    m.message_id = id;
    m.chat_id = WAIT_CHAT;
    m.from_id = from;
    m.from_is_human = human;
    m.from_is_bot = from && !human;
    m.mentions = std::move(mentions);
    m.reply_to_message_id = reply_to;
    return m;
}

TEST(WaitFilters, DropOwnBotAndUnaddressedMessagesAsAsked) {
    const BotIdentity me{WAIT_BOT, "alice_bot"};
    SenderIndex senders{{MessageKey{WAIT_CHAT, 1}, WAIT_BOT}};
    const std::vector<StoredMessage> candidates = {
        wait_candidate(1, WAIT_BOT, false, {}),         // own
        wait_candidate(2, 42, true, {}),                // person, not addressed
        wait_candidate(3, 77, false, {"ALICE_BOT"}),    // other bot, mentions me
        wait_candidate(4, 42, true, {}, 1),             // person, replies to me
        wait_candidate(5, std::nullopt, false, {}),     // no sender
    };
    struct Case {
        std::string_view name;
        bool exclude_own, only_humans, only_addressed;
        std::vector<std::int64_t> kept;
    };
    const Case cases[] = {
        {"defaults", true, false, false, {2, 3, 4, 5}},
        {"own included", false, false, false, {1, 2, 3, 4, 5}},
        {"only humans", true, true, false, {2, 4}},
        {"only addressed", true, false, true, {3, 4}},
        {"humans and addressed", true, true, true, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitRequest filter;
        if (c.exclude_own) filter.excluded_sender = WAIT_BOT;
        filter.only_from_humans = c.only_humans;
        filter.only_addressed = c.only_addressed;
        filter.identity = me;
        std::vector<std::int64_t> kept;
        for (const auto& m : filter_wait_matches(candidates, filter, &senders)) kept.push_back(m.message_id);
        EXPECT_EQ(kept, c.kept);
    }
}

}  // namespace
}  // namespace quorvex::telegram
