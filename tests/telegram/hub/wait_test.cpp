// The wait's filters: which new messages end a wait, and what a waiting pass costs.

#include <malloc.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"
#include "telegram/hub/recording.hpp"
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
    const std::vector<StoredMessage> candidates = {
        wait_candidate(1, WAIT_BOT, false, {}),       // own
        wait_candidate(2, 42, true, {}),              // person, not addressed
        wait_candidate(3, 77, false, {"ALICE_BOT"}),  // other bot, mentions me
        wait_candidate(4, 42, true, {}, 1),           // person, replies to me
        wait_candidate(5, std::nullopt, false, {}),   // no sender
    };
    auto hub = std::make_shared<Hub>();
    for (const auto& m : candidates) record_sent(*hub, m);
    struct Case {
        std::string_view name;
        bool exclude_own, only_humans, only_addressed;
        std::vector<std::int64_t> kept;
    };
    const Case cases[] = {
        {"defaults", true, false, false, {2, 3, 4, 5}},  {"own included", false, false, false, {1, 2, 3, 4, 5}},
        {"only humans", true, true, false, {2, 4}},      {"only addressed", true, false, true, {3, 4}},
        {"humans and addressed", true, true, true, {4}},
    };
    boost::asio::io_context ctx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitRequest filter;
        if (c.exclude_own) filter.excluded_sender = WAIT_BOT;
        filter.only_from_humans = c.only_humans;
        filter.only_addressed = c.only_addressed;
        filter.identity = me;
        filter.after_seq = 0;
        filter.timeout = std::chrono::seconds(0);
        std::vector<std::int64_t> kept;
        for (const auto& m : testing::run_with_deadline(ctx, wait_for_messages(hub, filter)))
            kept.push_back(m.message_id);
        EXPECT_EQ(kept, c.kept);
    }
}

// A logged message as the send path would record it, with the fields the filters read.
StoredMessage logged(std::int64_t chat, std::int64_t id, std::optional<std::int64_t> from, bool human,
                     std::vector<std::string> mentions = {}, std::optional<std::int64_t> reply_to = std::nullopt,
                     std::string text = "hi") {
    auto m = wait_candidate(id, from, human, std::move(mentions), reply_to);
    m.chat_id = chat;
    m.text = std::move(text);
    return m;
}

std::vector<std::uint64_t> wait_seqs(const std::vector<StoredMessage>& messages) {
    std::vector<std::uint64_t> out;
    for (const auto& m : messages) out.push_back(m.seq);
    return out;
}

WaitRequest request_as_me(bool only_addressed, std::chrono::seconds timeout) {
    WaitRequest request;
    request.identity = BotIdentity{WAIT_BOT, "alice_bot"};
    request.excluded_sender = WAIT_BOT;
    request.only_addressed = only_addressed;
    request.timeout = timeout;
    return request;
}

// A first pass finds what the filters keep of a fresh read of the log, for every start point and filter.
TEST(WaitPasses, FirstPassFindsWhatTheFiltersKeepOfTheLog) {
    auto hub = std::make_shared<Hub>();
    record_sent(*hub, logged(WAIT_CHAT, 1, WAIT_BOT, false));           // 1 own
    record_sent(*hub, logged(WAIT_CHAT, 2, 42, true));                  // 2 person
    record_sent(*hub, logged(-7, 2, 43, true, {}, 1));                  // 3 other chat, replies to its own 1
    record_sent(*hub, logged(WAIT_CHAT, 3, 77, false, {"Alice_Bot"}));  // 4 bot mentions me
    record_sent(*hub, logged(WAIT_CHAT, 4, 42, true, {}, 1));           // 5 replies to me
    record_sent(*hub, logged(WAIT_CHAT, 5, 42, true, {}, 2));           // 6 replies to the person
    record_sent(*hub, logged(WAIT_CHAT, 6, 77, false, {}, std::nullopt,
                             "[[AGENT_PROFILE]] {\"name\":\"x\"}"));  // 7 bot; built by hand, so no announcement
    record_sent(*hub, logged(-7, 1, WAIT_BOT, false));                // 8 own, in the other chat
    struct Case {
        std::string_view name;
        std::optional<std::int64_t> chat;
        std::uint64_t after;
        bool humans, addressed;
        std::vector<std::uint64_t> found;
    } cases[] = {
        {"everything", std::nullopt, 0, false, false, {2, 3, 4, 5, 6, 7}},
        {"one chat", WAIT_CHAT, 0, false, false, {2, 4, 5, 6, 7}},
        {"from the middle", std::nullopt, 4, false, false, {5, 6, 7}},
        {"after the newest", std::nullopt, 9, false, false, {}},
        // 3 replies to my message in the other chat, logged after it.
        {"addressed", std::nullopt, 0, false, true, {3, 4, 5}},
        {"addressed, humans, one chat", WAIT_CHAT, 2, true, true, {5}},
        {"humans", -7, 0, true, false, {3}},
    };
    boost::asio::io_context ctx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = request_as_me(c.addressed, std::chrono::seconds(0));
        request.chat_id = c.chat;
        request.after_seq = c.after;
        request.only_from_humans = c.humans;
        EXPECT_EQ(wait_seqs(testing::run_with_deadline(ctx, wait_for_messages(hub, request))), c.found);
    }
}

// A reply polled before the message it answers (another bot's poller was
// slower) is judged again once that message names its sender.
TEST(WaitPasses, AReplyJudgedBeforeItsTargetArrivedIsJudgedAgain) {
    auto hub = std::make_shared<Hub>();
    boost::asio::io_context ctx;
    std::optional<std::vector<StoredMessage>> result;
    boost::asio::co_spawn(
        ctx,
        [&]() -> boost::asio::awaitable<void> {
            result = co_await wait_for_messages(hub, request_as_me(true, std::chrono::seconds(3)));
        },
        boost::asio::detached);
    const auto run_until = [&](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until) ctx.run_one_for(std::chrono::milliseconds(10));
    };
    run_until([&] { return hub->new_message().waiting() == 1; });
    record_sent(*hub, logged(WAIT_CHAT, 21, 42, true, {}, 20));  // replies to 20, not logged yet
    run_until([&] { return hub->new_message().waiting() == 1; });
    EXPECT_FALSE(result);
    record_sent(*hub, logged(WAIT_CHAT, 20, WAIT_BOT, false));  // my own message 20: it fails, the reply now passes
    run_until([&] { return result.has_value(); });
    ASSERT_TRUE(result);
    EXPECT_EQ(wait_seqs(*result), (std::vector<std::uint64_t>{1}));
}

// Waits over a full log of long texts that none of them wants keep no copy
// of it while they sleep, before and after a wake-up.
TEST(WaitPasses, SleepingWaitsHoldNoCopiesOfTheLog) {
    constexpr std::size_t waits = 16;
    constexpr std::size_t text_bytes = 4096;
    auto hub = std::make_shared<Hub>();
    for (std::size_t i = 0; i < LOG_CAPACITY; ++i)
        record_sent(*hub, logged(WAIT_CHAT, static_cast<std::int64_t>(i + 1), 42, true, {}, std::nullopt,
                                 std::string(text_bytes, 'x')));
    const auto in_use = [] { return ::mallinfo2().uordblks; };
    boost::asio::io_context ctx;
    std::vector<std::unique_ptr<boost::asio::cancellation_signal>> cancels;
    const std::size_t before = in_use();
    for (std::size_t i = 0; i < waits; ++i) {
        auto request = request_as_me(true, std::chrono::seconds(30));
        request.after_seq = 0;
        cancels.push_back(std::make_unique<boost::asio::cancellation_signal>());
        boost::asio::co_spawn(ctx, wait_for_messages(hub, request),
                              boost::asio::bind_cancellation_slot(
                                  cancels.back()->slot(), [](std::exception_ptr, std::vector<StoredMessage>) {}));
    }
    const auto run_until_all_sleep = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (hub->new_message().waiting() < waits && std::chrono::steady_clock::now() < until)
            ctx.run_one_for(std::chrono::milliseconds(10));
        ASSERT_EQ(hub->new_message().waiting(), waits);
    };
    run_until_all_sleep();
    // A sleeping wait is a coroutine frame and a timer, a few KB; a kept candidate
    // list and sender index over a full log are some 600 KB each.
    const std::size_t bound = waits * 64 * 1024;
    EXPECT_LT(in_use() - std::min(in_use(), before), bound);
    record_sent(*hub, logged(WAIT_CHAT, 9999, 42, true));  // wakes every wait; none is addressed
    ctx.poll();
    run_until_all_sleep();
    EXPECT_LT(in_use() - std::min(in_use(), before), bound);
    for (auto& cancel : cancels) cancel->emit(boost::asio::cancellation_type::terminal);
    ctx.run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(hub->new_message().waiting(), 0u);
}

}  // namespace
}  // namespace quorvex::telegram
