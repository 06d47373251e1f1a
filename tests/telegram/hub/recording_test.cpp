// What recording keeps besides the log: chats, participants, profiles, streaks;
// and the wake-up it raises: no waiter sleeps through an append, waiting holds
// no thread, a wait can be cancelled, and a duplicate wakes nobody.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/telegram_records.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/hub/recording.hpp"

namespace quorvex::telegram {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::HubEvents;
using testing::raw_chat;
using testing::raw_message;
using testing::raw_user;

// Two fixed senders: Ann is a person with a username, and Scout has true as its last argument, so
// it is taken as a bot. Its messages lengthen the bot streak, and only its announcements become
// profiles.
const auto ann_user = raw_user(50, "Ann", "ann", false);
const auto scout_user = raw_user(77, "Scout", "scout_bot", true);

// Scans the chat's participant list for the id. An unknown chat gives an empty list, so the answer
// there is nullopt too.
std::optional<Participant> participant(const Hub& hub, std::int64_t chat, std::int64_t id) {
    for (const auto& p : hub.participants().in_chat(chat))
        if (p.id == id) return p;
    return std::nullopt;
}

// A chat record only adds. A later update that leaves out the title and the pin keeps the earlier
// title, username and pinned text, while one that carries a title replaces it.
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
    // A pinned message with no text is kept as its caption.
    EXPECT_EQ(info->pinned_message, "read me");
    hub.chats().record(raw_chat(-1, "supergroup", "Ops 2"));
    EXPECT_EQ(hub.chats().find(-1)->title, "Ops 2");
}

// Three messages from user 9 give a count of 3 and the newest date, 300. The username seen only in
// the second message is kept when the third arrives without one.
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
    // A chat with no messages gives an empty list, not an error.
    EXPECT_TRUE(hub.participants().in_chat(-2).empty());
}

// Bot messages and messages without a sender, coming in a row, lengthen a chat's streak. 999 of
// them stay under the limit, the 1000th passes it, and a person's message ends it.
TEST(HubRecording, BotStreakCountsUntilAPersonSpeaks) {
    Hub hub;
    const auto chat = raw_chat(-1);
    std::int64_t id = 0;
    for (int i = 0; i < 999; ++i) ingest(hub, raw_message(chat, ++id, scout_user, "beep"));
    EXPECT_FALSE(hub.participants().bot_streak_exceeded(-1));
    ingest(hub, raw_message(chat, ++id, std::nullopt, "channel post"));  // no sender counts too
    EXPECT_TRUE(hub.participants().bot_streak_exceeded(-1));
    // With no chat given, the answer is true while chat -1, the only chat with messages, is over
    // the limit.
    EXPECT_TRUE(hub.participants().bot_streak_exceeded(std::nullopt));
    EXPECT_FALSE(hub.participants().bot_streak_exceeded(-2));
    ingest(hub, raw_message(chat, ++id, ann_user, "stop"));
    // Ann's message clears chat -1, so the question over all chats is false again.
    EXPECT_FALSE(hub.participants().bot_streak_exceeded(std::nullopt));
}

// An announcement is a bot message whose text holds the [[AGENT_PROFILE]] marker followed by a
// JSON payload. Each one replaces the whole profile, and the message date becomes last_seen. A
// payload that does not parse keeps the old profile and logs exactly one warning.
TEST(HubRecording, ProfilesAreReplacedWholeAndBadOnesWarn) {
    HubEvents events;
    Hub hub;
    const auto chat = raw_chat(-1);
    ingest(hub, raw_message(chat, 1, scout_user, "hello\n[[AGENT_PROFILE]] {\"name\":\"Scout\"}"));
    auto profiles = hub.profiles().all();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "Scout");
    EXPECT_EQ(profiles[0].username, "scout_bot");
    // The first payload named no model, so none is stored.
    EXPECT_FALSE(profiles[0].model);

    ingest(hub, raw_message(chat, 2, scout_user, "[[AGENT_PROFILE]] {\"model\":\"m1\",\"description\":\"d\"}", 5));
    profiles = hub.profiles().all();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "scout_bot");  // the sender's display name
    EXPECT_EQ(profiles[0].model, "m1");
    EXPECT_EQ(profiles[0].last_seen, 5);

    ingest(hub, raw_message(chat, 3, scout_user, "[[AGENT_PROFILE]] {not json"));
    // The unparsable payload left the profile from message 2 in place.
    EXPECT_EQ(hub.profiles().all()[0].model, "m1");
    const auto warnings = events.messages(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("failed to parse agent profile announcement: ")) << warnings[0];

    ingest(hub, raw_message(chat, 4, ann_user, "[[AGENT_PROFILE]] {\"name\":\"fake\"}"));  // people announce nothing
    EXPECT_EQ(hub.profiles().all().size(), 1u);
    // Ann's message is left out too, even though it made no profile.
    EXPECT_EQ(query(hub, -1, std::nullopt, false).size(), 0u);  // all four are announcements
}

// Six writer threads append 6 × 300 = 1800 messages. Meanwhile 24 coroutine waiters, sharing a
// pool of only 4 threads, follow the log, and each must see all 1800 messages to finish.
TEST(HubWakeup, ManyWritersAndWaitersNoWaiterSleepsThroughAnAppend) {
    constexpr int writers = 6;
    constexpr int per_writer = 300;
    constexpr int waiters = 24;
    constexpr std::uint64_t total = writers * per_writer;
    auto hub = std::make_shared<Hub>();
    asio::thread_pool pool(4);

    // Each waiter follows the log to its end, one wake-up at a time; it can only
    // finish if every append it has not read yet wakes it.
    auto follow = [hub]() -> asio::awaitable<std::uint64_t> {
        std::uint64_t after = 0;
        std::uint64_t seen_total = 0;
        while (seen_total < total) {
            // The generation is read before the query. An append that lands after the query but
            // before the wait has already moved the generation past this value, so wait_past
            // returns at once instead of sleeping through that append.
            const auto generation = hub->new_message().generation();
            auto fresh = query(*hub, std::nullopt, after, true);
            if (!fresh.empty()) {
                seen_total += fresh.size();
                // The waiter resumes after the newest seq it has read. Its result is that last
                // seq, which the test expects to be 1800, the seq of the last of the 1800 appends.
                after = fresh.back().seq;
                continue;
            }
            co_await hub->new_message().wait_past(generation);
        }
        co_return after;
    };
    std::vector<std::future<std::uint64_t>> results;
    for (int w = 0; w < waiters; ++w) results.push_back(asio::co_spawn(pool, follow(), asio::use_future));

    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([hub, t] {
            for (int i = 0; i < per_writer; ++i) {
                // Each writer appends into its own chat, -1 to -6, with message ids 1 to 300.
                record_sent(*hub, testing::sent(-t - 1, i + 1, 100 + t, "bot", "x"));
                if (i % 50 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (auto& r : results) {
        // A 30 s deadline turns a missed wake-up into a failure instead of a hung test.
        ASSERT_EQ(r.wait_for(30s), std::future_status::ready) << "a waiter slept through an append";
        EXPECT_EQ(r.get(), total);
    }
    // Every finished waiter has left the waiting count.
    EXPECT_EQ(hub->new_message().waiting(), 0u);
    pool.join();
}

// The generation is taken, then a message is appended, and only then is the wait started. The wait
// must return true at once rather than run into the 2 s deadline.
TEST(HubWakeup, SignalBetweenReadAndWaitIsNotMissed) {
    Hub hub;
    asio::io_context ctx;
    const auto generation = hub.new_message().generation();
    record_sent(hub, testing::sent(-1, 1, 7, "bot", "x"));  // lands after the read
    const bool woken = testing::run_with_deadline(ctx, hub.new_message().wait_past(generation), 2s);
    EXPECT_TRUE(woken);
}

// The first poll registers a wait bound to a cancellation slot, and a terminal signal completes it
// with false and removes it from the waiting count. A wait raced against a 20 ms timer loses, and
// the || operator's cancellation of the loser removes it as well.
TEST(HubWakeup, WaitIsCancelledThroughItsSlotAndByARacingTimer) {
    using namespace asio::experimental::awaitable_operators;
    Hub hub;
    asio::io_context ctx;

    asio::cancellation_signal signal;
    std::optional<bool> outcome;
    asio::co_spawn(ctx, hub.new_message().wait_past(hub.new_message().generation()),
                   asio::bind_cancellation_slot(signal.slot(),
                                                [&](std::exception_ptr, bool woken) { outcome = woken; }));
    // One poll runs the coroutine up to its sleep without finishing it.
    ctx.poll();
    EXPECT_EQ(hub.new_message().waiting(), 1u);
    EXPECT_FALSE(outcome);
    signal.emit(asio::cancellation_type::terminal);
    ctx.poll();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(hub.new_message().waiting(), 0u);

    auto raced = [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        auto result = co_await (hub.new_message().wait_past(hub.new_message().generation()) ||
                                timer.async_wait(asio::use_awaitable));
        // Index 0 is the wait. If the timer finishes first the index is 1, giving false.
        co_return result.index() == 0;
    };
    EXPECT_FALSE(testing::run_with_deadline(ctx, raced(), 2s));
    EXPECT_EQ(hub.new_message().waiting(), 0u);
    // A signal after the cancellation finds nobody to wake.
    hub.new_message().raise();
}

// An ingest that repeats chat -1 and message id 1 returns false and leaves the sleeping wait
// asleep. Message id 2 is new, so it wakes the wait with true.
TEST(HubWakeup, DuplicateWakesNobody) {
    Hub hub;
    asio::io_context ctx;
    const auto chat = testing::raw_chat(-1);
    const auto user = testing::raw_user(5, "Ann", "ann", false);
    ingest(hub, testing::raw_message(chat, 1, user, "hi"));
    std::optional<bool> outcome;
    asio::co_spawn(ctx, hub.new_message().wait_past(hub.new_message().generation()),
                   [&](std::exception_ptr, bool woken) { outcome = woken; });
    ctx.poll();
    EXPECT_FALSE(ingest(hub, testing::raw_message(chat, 1, user, "hi")));
    ctx.poll();
    EXPECT_FALSE(outcome);
    ingest(hub, testing::raw_message(chat, 2, user, "again"));
    ctx.poll();
    EXPECT_EQ(outcome, true);
}

}  // namespace
}  // namespace quorvex::telegram
