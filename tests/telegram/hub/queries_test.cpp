// Reading the log and the tables.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/telegram_records.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/hub/recording.hpp"

namespace quorvex::telegram {
namespace {

using testing::raw_chat;
using testing::raw_message;
using testing::raw_user;

std::vector<std::uint64_t> seqs_of(const std::vector<StoredMessage>& messages) {
    std::vector<std::uint64_t> out;
    for (const auto& m : messages) out.push_back(m.seq);
    return out;
}

// Builds an inclusive run of seqs; if first > last the vector is empty.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (auto s = first; s <= last; ++s) out.push_back(s);
    return out;
}

// Fixture that fills one hub with 43 messages for the search and query tests.
class HubQueries : public ::testing::Test {
protected:
    // seqs 1-40 in chat -1: "match N" texts (with "MATCH" in capitals at 1);
    // 41 an announcement containing "match"; 42 a photo without text; 43 "Σίσυφος" in chat -2.
    void SetUp() override {
        const auto ann = raw_user(5, "Ann", "ann", false);
        for (int i = 1; i <= 40; ++i)
            ingest(hub_, raw_message(raw_chat(-1), i, ann, i == 1 ? "MATCH one" : fmt::format("a match {}", i)));
        // A bot's profile announcement. Searches, and queries passing false, leave it out.
        ingest(hub_, raw_message(raw_chat(-1), 41, raw_user(9, "B", "b_bot", true),
                                 "[[AGENT_PROFILE]] {\"name\":\"match\"}"));
        // A message without text, which no search matches.
        ingest(hub_, raw_message(raw_chat(-1), 42, ann, std::nullopt));
        ingest(hub_, raw_message(raw_chat(-2), 1, raw_user(6, "Zed", std::nullopt, false), "ΣΊΣΥΦΟΣ"));
    }
    Hub hub_;
};

// Every case reads the same fixture, and seqs come back oldest first. In the first row, seq 41
// also contains "match" but is skipped. Of the 40 matches, only the newest 30, seqs 11 to 40, are
// returned.
TEST_F(HubQueries, Search) {
    struct Case {
        std::string_view name;
        std::string needle;
        std::optional<std::int64_t> chat;
        std::size_t limit;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {"newest 30 of 40 in log order", "match", -1, 30, range(11, 40)},
        {"limit 0 returns nothing", "match", std::nullopt, 0, {}},
        {"capitals find small letters and back", "match ONE", std::nullopt, 10, {1}},
        {"final sigma lowered in context", "σίσυφος", std::nullopt, 10, {43}},
        {"chat filter", "σ", -1, 10, {}},
        {"empty needle matches every text, no announcement or photo", "", -1, 100, range(1, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seqs_of(search(hub_, c.needle, c.chat, c.limit)), c.expected);
    }
}

TEST_F(HubQueries, Query) {
    // Querying after seq 0 with false returns every message except announcement 41.
    EXPECT_EQ(seqs_of(query(hub_, std::nullopt, 0, false)), [] {
        auto all = range(1, 40);
        all.push_back(42);
        all.push_back(43);
        return all;
    }());
    // Passing true includes the announcement, giving all 43.
    EXPECT_EQ(query(hub_, std::nullopt, std::nullopt, true).size(), 43u);
    EXPECT_TRUE(query(hub_, std::nullopt, 43, true).empty());
    // Chat -1 after seq 39, with announcements included, gives 40, 41 and 42.
    EXPECT_EQ(seqs_of(query(hub_, -1, 39, true)), (std::vector<std::uint64_t>{40, 41, 42}));
    EXPECT_TRUE(query(hub_, -999, std::nullopt, true).empty());
    // The newest seq counts the announcement too.
    EXPECT_EQ(newest_seq(hub_), 43u);
}

TEST_F(HubQueries, MessagesAreKeyedByChatAndId) {
    const auto sender_of = [&](MessageKey key) {
        return hub_.log().with([&](const MessageLog& log) { return log.sender_of(key); });
    };
    EXPECT_EQ(sender_of(MessageKey{-1, 1}), 5);
    EXPECT_EQ(sender_of(MessageKey{-2, 1}), 6);  // same message id, other chat, other sender
    // Seq 43 maps back to chat -2, message 1.
    const auto ref = message_id_for_seq(hub_, 43);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->chat_id, -2);
    EXPECT_EQ(ref->message_id, 1);
    EXPECT_FALSE(message_id_for_seq(hub_, 44));
    // Here the results follow the order of the requested keys, and the key in chat -3, never
    // logged, is left out.
    const auto found = find_messages(hub_, {{-2, 1}, {-1, 1}, {-3, 1}});
    EXPECT_EQ(seqs_of(found), (std::vector<std::uint64_t>{43, 1}));
}

// default_chat fails when no chat is known and returns the chat when exactly one is known. With
// several it fails and lists each one, named by its title, else its username, else "?".
TEST(HubDefaultChat, Texts) {
    Hub hub;
    auto none = hub.chats().default_chat();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "no chats known yet. A bot only learns about a chat once it sees traffic there, so send a message in "
              "the group (or DM the bot) and try again.");
    hub.chats().record(raw_chat(-1001, "supergroup", "Ops"));
    EXPECT_EQ(*hub.chats().default_chat(), -1001);
    auto team = raw_chat(-42, "supergroup");
    team.username = "team";
    hub.chats().record(team);
    hub.chats().record(raw_chat(7, "private"));
    auto several = hub.chats().default_chat();
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().text(),
              "several chats are known, so `chat_id` is required: -1001 (Ops), -42 (team), 7 (?)");
}

// start_listening returns a guard. Bot 7 stays listed while any of its guards lives, so listening
// is counted per bot rather than stored as a flag.
TEST(HubListening, GuardsCountPerBot) {
    Hub hub;
    auto first = start_listening(hub.listening(), 7);
    {
        auto second = start_listening(hub.listening(), 7);
        EXPECT_EQ(listening_bots(*hub.listening()), std::set<std::int64_t>{7});
    }
    EXPECT_EQ(listening_bots(*hub.listening()), std::set<std::int64_t>{7});
    ListeningGuard moved = std::move(first);
    // Releasing the last remaining guard for bot 7 empties the set.
    moved.release();
    EXPECT_TRUE(listening_bots(*hub.listening()).empty());
    moved.release();  // a second release changes nothing
    EXPECT_TRUE(listening_bots(*hub.listening()).empty());
}

}  // namespace
}  // namespace quorvex::telegram
