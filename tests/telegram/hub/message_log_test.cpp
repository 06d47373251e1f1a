// The shared log: seqs, eviction, de-duplication and the legacy-group rule.

#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "support/telegram_records.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/message_log.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/hub/recording.hpp"

namespace quorvex::telegram {
namespace {

using testing::HubEvents;
using testing::raw_chat;
using testing::raw_message;
using testing::raw_user;

// One arrival of a message. Setting edit_date makes it a separate delivery of the same message id,
// as the edited-message case shows.
struct Delivery {
    std::int64_t message_id;
    std::optional<std::int64_t> edit_date = std::nullopt;
};

// Builds an inclusive range of deliveries with no edit date; if first > last the vector is empty.
std::vector<Delivery> ids(std::int64_t first, std::int64_t last) {
    std::vector<Delivery> out;
    for (std::int64_t id = first; id <= last; ++id) out.push_back({id});
    return out;
}

// Builds an inclusive run of expected seqs, wrapped in optional so it compares with what each
// ingest returned.
std::vector<std::optional<std::uint64_t>> seqs(std::uint64_t first, std::uint64_t last) {
    std::vector<std::optional<std::uint64_t>> out;
    for (std::uint64_t s = first; s <= last; ++s) out.push_back(s);
    return out;
}

template <class T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row runs in a fresh Hub. In the eviction rows, 2002 appends leave 3 as the oldest seq, so
// the log holds 2000 entries. The 2001st append evicts seq 1 and its key, so id 1 is appended
// again as seq 2002, which evicts seq 2. Id 3 is still cached, so it is dropped. In the legacy
// row, 2 ids times 2 bots give 4 appends and none is dropped.
TEST(HubLog, IngestTable) {
    // An empty optional marks an ingest that returned nothing, meaning the copy was dropped as a
    // duplicate.
    const std::optional<std::uint64_t> dropped;
    struct Case {
        std::string_view name;
        std::string chat_type;
        std::vector<Delivery> deliveries;  // each delivered by two bots in a row when `twice`
        bool twice;
        std::vector<std::optional<std::uint64_t>> expected;  // seq returned per ingest call
        std::uint64_t oldest_seq;
        std::size_t wakeups;
        std::size_t legacy_warnings;
    } cases[] = {
        {"first two messages get seqs 1 and 2", "supergroup", ids(1, 2), false, seqs(1, 2), 1, 2, 0},
        {"second bot's copy appends nothing and wakes nobody", "supergroup", ids(7, 7), true, {1, dropped}, 1, 1, 0},
        {"edited message gets a new seq",
         "supergroup",
         {{5}, {5, 1'700'000'100}, {5, 1'700'000'100}},
         false,
         {1, 2, dropped},
         1,
         2,
         0},
        {"legacy group: both copies appended, one warning", "group", ids(1, 2), true, seqs(1, 4), 1, 4, 1},
        {"2001 appends evict seq 1 and its key", "supergroup", concat(ids(1, 2001), ids(1, 1)), false, seqs(1, 2002), 3,
         2002, 0},
        {"evicted key is new again, a cached one still a duplicate", "supergroup", concat(ids(1, 2001), {{1}, {3}}),
         false, concat(seqs(1, 2002), {dropped}), 3, 2002, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HubEvents events;
        Hub hub;
        const auto chat = raw_chat(-100, c.chat_type, "Team");
        // Snapshot of the wake-up counter. After the loop the difference must equal the number of
        // appends, so a dropped copy must not raise it.
        const auto generation = hub.new_message().generation();
        std::vector<std::optional<std::uint64_t>> got;
        for (const auto& d : c.deliveries) {
            for (std::int64_t bot : {1, 2}) {
                // Without `twice` only the first bot delivers. The bot value is never passed on,
                // so both copies are identical.
                if (bot == 2 && !c.twice) break;
                auto m = raw_message(chat, d.message_id, raw_user(50, "Ann", "ann", false), "hello");
                m.edit_date = d.edit_date;
                auto appended = ingest(hub, std::move(m));
                // This runs after every ingest, yet the legacy row expects one warning, so
                // repeated calls for the same chat do not warn again.
                hub.chats().warn_if_legacy_group(chat.id);
                got.push_back(appended ? std::optional(appended->seq) : std::nullopt);
            }
        }
        EXPECT_EQ(got, c.expected);
        // Reads the whole log to check its oldest entry and that it never grows past LOG_CAPACITY.
        const auto log = query(hub, std::nullopt, std::nullopt, true);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front().seq, c.oldest_seq);
        EXPECT_LE(log.size(), LOG_CAPACITY);
        EXPECT_EQ(hub.new_message().generation() - generation, c.wakeups);
        const auto warnings = events.messages(log::Level::warn);
        EXPECT_EQ(warnings.size(), c.legacy_warnings);
        if (c.legacy_warnings > 0) {
            EXPECT_EQ(warnings.front(),
                      "chat -100 is a legacy basic group: Telegram gives each bot its own message numbering there, "
                      "so the same id means different messages to different agents. Deduplication is disabled for "
                      "this chat, which means a message several bots can see is logged once per agent. Upgrade the "
                      "group to a supergroup (Group Settings -> Group Type -> Public, or enable slow mode) to fix "
                      "this.");
        }
    }
}

// Drives MessageLog directly. push assigns the seq itself, indexes the key only when asked, and
// does not reject duplicates.
TEST(HubLog, PushIndexesOnRequestAndEvictionRemovesKeyByKeyAlone) {
    MessageLog log;
    StoredMessage m;
    m.chat_id = -1;
    m.message_id = 1;
    m.seq = 99;  // overwritten
    // The seq of 99 passed in is ignored; the first push gets 1.
    EXPECT_EQ(log.push(m, false).seq, 1u);
    EXPECT_FALSE(log.indexed(DedupKey::of(m)));
    // push does not refuse the same key a second time. It appends seq 2 and this time indexes the
    // key.
    EXPECT_EQ(log.push(m, true).seq, 2u);  // same key, now indexed
    EXPECT_TRUE(log.indexed(DedupKey::of(m)));
    // Evicting the older, unindexed entry removes the shared key too.
    StoredMessage filler;
    filler.chat_id = -2;
    // LOG_CAPACITY - 1 fillers bring the total to LOG_CAPACITY + 1 pushes, so exactly one entry,
    // seq 1, is evicted.
    for (std::size_t i = 0; i < LOG_CAPACITY - 1; ++i) {
        filler.message_id = static_cast<std::int64_t>(i + 10);
        log.push(filler, true);
    }
    EXPECT_EQ(log.messages().front().seq, 2u);
    // Seq 1 was never indexed, yet evicting it removes the key that seq 2 indexed, while seq 2
    // stays in the log.
    EXPECT_FALSE(log.indexed(DedupKey::of(m)));
    EXPECT_EQ(log.messages().size(), LOG_CAPACITY);
    std::size_t indexed_fillers = 0;
    for (std::size_t i = 0; i < LOG_CAPACITY - 1; ++i) {
        filler.message_id = static_cast<std::int64_t>(i + 10);
        if (log.indexed(DedupKey::of(filler))) ++indexed_fillers;
    }
    EXPECT_EQ(indexed_fillers, LOG_CAPACITY - 1);
    // LOG_CAPACITY + 1 pushes starting at seq 1 leave the next seq at LOG_CAPACITY + 2.
    EXPECT_EQ(log.next_seq(), LOG_CAPACITY + 2);
}

// The senders the log keeps with every append and eviction are those a fresh
// walk over it finds: the newest entry with a sender wins, through edits,
// repeated keys, entries without sender and eviction.
TEST(HubLog, KeptSendersMatchAWalkOverTheLog) {
    constexpr std::int64_t chats = 2;
    constexpr std::int64_t most_ids = 3000;
    // Every key the messages below may have, each with the sender the log names for it.
    const auto kept = [](const MessageLog& log) {
        std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> out;
        for (std::int64_t chat = -chats; chat <= -1; ++chat)
            for (std::int64_t id = 1; id <= most_ids; ++id)
                if (const auto sender = log.sender_of(MessageKey{chat, id})) out[{chat, id}] = *sender;
        return out;
    };
    // Builds the expected senders by walking from oldest to newest. A later entry with a sender
    // overwrites an earlier one, and an entry without a sender leaves it alone.
    const auto walked = [](const MessageLog& log) {
        std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> out;
        for (const auto& m : log.messages())
            if (m.from_id) out[{m.chat_id, m.message_id}] = *m.from_id;
        return out;
    };
    MessageLog log;
    // The fixed seed makes the sequence, and so any failure, reproducible.
    std::uint32_t state = 12345;
    const auto next = [&](std::uint32_t bound) {
        // A linear congruential step; the upper 16 bits are reduced modulo the bound.
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    // Twice the capacity plus 500 pushes, so every early entry is evicted and eviction keeps
    // running while keys repeat.
    for (std::size_t i = 0; i < 2 * LOG_CAPACITY + 500; ++i) {
        StoredMessage m;
        m.chat_id = -1 - static_cast<std::int64_t>(next(chats));
        // The first LOG_CAPACITY pushes draw ids from 1 to 3000 in one of two chats; later pushes
        // draw only from 1 to 40.
        m.message_id = 1 + next(i < LOG_CAPACITY ? most_ids : 40);  // later on, keys repeat often
        // next(4) yields 0 to 3. A 0 leaves from_id empty, so roughly a quarter of entries have no
        // sender.
        if (const auto sender = next(4); sender > 0) m.from_id = sender;
        log.push(m, true);
        if (i % 97 == 0 || i + 1 == 2 * LOG_CAPACITY + 500) {
            SCOPED_TRACE(i);
            ASSERT_EQ(kept(log), walked(log));
        }
    }
}

// A logged reply whose target names its sender only later may change its
// verdict, and the log counts that; a target logged before its replies does not.
TEST(HubLog, CountsSendersNamedAfterAReplyToThem) {
    MessageLog log;
    const auto message = [](std::int64_t id, std::optional<std::int64_t> from, std::optional<std::int64_t> reply_to) {
        StoredMessage m;
        m.chat_id = -1;
        m.message_id = id;
        m.from_id = from;
        m.reply_to_message_id = reply_to;
        return m;
    };
    log.push(message(1, 5, std::nullopt), true);
    // Message 1 already names sender 5 when the reply arrives, so nothing is counted.
    log.push(message(2, 6, 1), true);  // replies to a known sender
    EXPECT_EQ(log.late_senders(), 0u);
    log.push(message(4, 6, 3), true);                        // replies to 3, not logged yet
    log.push(message(3, std::nullopt, std::nullopt), true);  // without sender: names nobody
    EXPECT_EQ(log.late_senders(), 0u);
    // The logged reply 4 now points at a target that names sender 7 for the first time, so the
    // count reaches one.
    log.push(message(3, 7, std::nullopt), true);
    EXPECT_EQ(log.late_senders(), 1u);
    EXPECT_EQ(log.sender_of(MessageKey{-1, 3}), 7);
    // Once the reply is evicted, its target's next entry changes no verdict.
    for (std::int64_t id = 100; id < 100 + static_cast<std::int64_t>(LOG_CAPACITY); ++id)
        log.push(message(id, 8, std::nullopt), true);
    // The LOG_CAPACITY fillers above evicted all five earlier entries, including reply 4. This
    // entry for message 3 therefore has no logged reply, and the count stays at one.
    log.push(message(3, 7, std::nullopt), true);
    EXPECT_EQ(log.late_senders(), 1u);
}

// record_sent appends the bot's own message and indexes its chat and id, so the copy polled later
// is dropped.
TEST(HubLog, SentMessageIsIndexedSoThePolledCopyIsDropped) {
    Hub hub;
    const auto chat = raw_chat(-100);
    hub.chats().record(chat);
    auto mine = record_sent(hub, testing::sent(-100, 9, 77, "scout_bot", "on it"));
    EXPECT_EQ(mine.seq, 1u);
    EXPECT_FALSE(ingest(hub, raw_message(chat, 9, raw_user(77, "Scout", "scout_bot", true), "on it")));
    // The same message id in another chat is another message.
    EXPECT_TRUE(ingest(hub, raw_message(raw_chat(-200), 9, raw_user(5, "Bo", std::nullopt, false), "hi")));
}

// Whether a chat is de-duplicated follows the type carried by its latest message. As a basic group
// a repeat is appended; once the chat arrives as a supergroup, a repeat is dropped.
TEST(HubLog, ChatTurningIntoSupergroupIsDeduplicatedFromThenOn) {
    Hub hub;
    const auto user = raw_user(50, "Ann", "ann", false);
    ingest(hub, raw_message(raw_chat(-5, "group"), 1, user, "a"));
    EXPECT_FALSE(hub.chats().dedup_enabled(-5));
    // Same chat, id and text again, and it is still appended because the chat is a basic group.
    EXPECT_TRUE(ingest(hub, raw_message(raw_chat(-5, "group"), 1, user, "a")));
    EXPECT_TRUE(ingest(hub, raw_message(raw_chat(-5, "supergroup"), 2, user, "b")));
    EXPECT_FALSE(ingest(hub, raw_message(raw_chat(-5, "supergroup"), 2, user, "b")));
    // A chat never seen is de-duplicated by default.
    EXPECT_TRUE(hub.chats().dedup_enabled(12345));  // unknown chats are de-duplicated
}

}  // namespace
}  // namespace quorvex::telegram
