// What recording keeps besides the log: chats, participants, profiles, streaks.

#include <gtest/gtest.h>

#include "support/telegram_records.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/hub/recording.hpp"

namespace quorvex::telegram {
namespace {

using testing::HubEvents;
using testing::raw_chat;
using testing::raw_message;
using testing::raw_user;

const auto ann_user = raw_user(50, "Ann", "ann", false);
const auto scout_user = raw_user(77, "Scout", "scout_bot", true);

std::optional<Participant> participant(const Hub& hub, std::int64_t chat, std::int64_t id) {
    for (const auto& p : hub.participants().in_chat(chat))
        if (p.id == id) return p;
    return std::nullopt;
}

TEST(HubRecording, ChatRefreshKeepsWhatAnUpdateLacksAndNeverClears) {
    Hub hub;
    auto chat = raw_chat(-1, "supergroup", "Ops");
    chat.username = "ops";
    RawMessage pinned;
    pinned.caption = "read me";
    chat.pinned_message = pinned;
    hub.chats().record(chat);
    hub.chats().record(raw_chat(-1, "supergroup"));  // no title, no pin
    const auto info = hub.chats().find(-1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Ops");
    EXPECT_EQ(info->username, "ops");
    EXPECT_EQ(info->pinned_message, "read me");
    hub.chats().record(raw_chat(-1, "supergroup", "Ops 2"));
    EXPECT_EQ(hub.chats().find(-1)->title, "Ops 2");
}

TEST(HubRecording, ParticipantsCountAndLearnUsernames) {
    Hub hub;
    const auto chat = raw_chat(-1);
    ingest(hub, raw_message(chat, 1, raw_user(9, "Bob", std::nullopt, false), "hi", 100));
    ingest(hub, raw_message(chat, 2, raw_user(9, "Bob", "bobby", false), "hi", 200));
    ingest(hub, raw_message(chat, 3, raw_user(9, "Bob", std::nullopt, false), "hi", 300));
    const auto p = participant(hub, -1, 9);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->message_count, 3u);
    EXPECT_EQ(p->last_date, 300);
    EXPECT_EQ(p->username, "bobby");
    EXPECT_TRUE(p->has_username);
    EXPECT_EQ(p->name, "Bob");  // from_name without username is the first name
    EXPECT_TRUE(p->is_human);
    EXPECT_TRUE(hub.participants().in_chat(-2).empty());
}

TEST(HubRecording, BotStreakCountsUntilAPersonSpeaks) {
    Hub hub;
    const auto chat = raw_chat(-1);
    std::int64_t id = 0;
    for (int i = 0; i < 999; ++i) ingest(hub, raw_message(chat, ++id, scout_user, "beep"));
    EXPECT_FALSE(hub.participants().bot_streak_exceeded(-1));
    ingest(hub, raw_message(chat, ++id, std::nullopt, "channel post"));  // no sender counts too
    EXPECT_TRUE(hub.participants().bot_streak_exceeded(-1));
    EXPECT_TRUE(hub.participants().bot_streak_exceeded(std::nullopt));
    EXPECT_FALSE(hub.participants().bot_streak_exceeded(-2));
    ingest(hub, raw_message(chat, ++id, ann_user, "stop"));
    EXPECT_FALSE(hub.participants().bot_streak_exceeded(std::nullopt));
}

TEST(HubRecording, ProfilesAreReplacedWholeAndBadOnesWarn) {
    HubEvents events;
    Hub hub;
    const auto chat = raw_chat(-1);
    ingest(hub, raw_message(chat, 1, scout_user, "hello\n[[AGENT_PROFILE]] {\"name\":\"Scout\"}"));
    auto profiles = hub.profiles().all();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "Scout");
    EXPECT_EQ(profiles[0].username, "scout_bot");
    EXPECT_FALSE(profiles[0].model);

    ingest(hub, raw_message(chat, 2, scout_user, "[[AGENT_PROFILE]] {\"model\":\"m1\",\"description\":\"d\"}", 5));
    profiles = hub.profiles().all();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "scout_bot");  // the sender's display name
    EXPECT_EQ(profiles[0].model, "m1");
    EXPECT_EQ(profiles[0].last_seen, 5);

    ingest(hub, raw_message(chat, 3, scout_user, "[[AGENT_PROFILE]] {not json"));
    EXPECT_EQ(hub.profiles().all()[0].model, "m1");
    const auto warnings = events.messages(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("failed to parse agent profile announcement: ")) << warnings[0];

    ingest(hub, raw_message(chat, 4, ann_user, "[[AGENT_PROFILE]] {\"name\":\"fake\"}"));  // people announce nothing
    EXPECT_EQ(hub.profiles().all().size(), 1u);
    EXPECT_EQ(query(hub, -1, std::nullopt, false).size(), 0u);  // all four are announcements
}

}  // namespace
}  // namespace quorvex::telegram
