// wait_for_reply: waking on an append, the time-out, the listening mark and the refusals.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "telegram/hub/recording.hpp"
#include "tool_fixture.hpp"

namespace quorvex::testing {
namespace {

class Wait : public ToolFixture {};

// By default the wait returns only messages appended after it starts, so "before the wait" is left
// out. after_seq 0 brings it back in the last call.
TEST_F(Wait, WakesOnAMatchingAppendAndTimesOutWithItsText) {
    const auto server = alice_server();
    person_says(10, "before the wait");
    EXPECT_EQ(text_of(call(server, "wait_for_reply", {{"timeout_secs", 0}})),
              "nothing new after 0s. If you are still expecting a reply, call wait_for_reply again rather than ending "
              "your turn — once your turn ends nothing on Telegram can wake you.");
    // A bot's message wakes the wait but does not end it under only_from_humans; the person's does.
    boost::asio::co_spawn(
        ctx_,
        [this]() -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(ctx_, std::chrono::milliseconds(50));
            co_await timer.async_wait(boost::asio::use_awaitable);
            telegram::ingest(*hub_,
                             raw_message(raw_chat(GROUP), 11, raw_user(77, "Bot", "other_bot", true), "bot chatter"));
            timer.expires_after(std::chrono::milliseconds(50));
            co_await timer.async_wait(boost::asio::use_awaitable);
            person_says(12, "the answer");
        },
        boost::asio::detached);
    // The five-second limit is only a bound: the person's message, about 100 ms in, is what ends
    // the wait.
    const auto woken = text_of(call(server, "wait_for_reply", {{"timeout_secs", 5}, {"only_from_humans", true}}));
    EXPECT_NE(woken.find("the answer"), std::string::npos);
    EXPECT_EQ(woken.find("bot chatter"), std::string::npos);
    EXPECT_EQ(woken.find("before the wait"), std::string::npos);
    EXPECT_NE(text_of(call(server, "wait_for_reply", {{"after_seq", 0}, {"timeout_secs", 0}})).find("before the wait"),
              std::string::npos);
}

TEST_F(Wait, ACancelledWaitReleasesItsListeningMark) {
    const auto server = alice_server();
    person_says(10, "hello");
    boost::asio::cancellation_signal cancel;
    bool finished = false;
    // call_tool is spawned directly instead of going through call, so the test can attach a
    // cancellation slot and step ctx_ by hand.
    auto wait = [server]() -> boost::asio::awaitable<void> {
        nlohmann::json arguments = nlohmann::json::object();
        arguments["timeout_secs"] = 60;
        (void)co_await server->call_tool("wait_for_reply", std::move(arguments), {});
    };
    boost::asio::co_spawn(ctx_, wait(), boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) {
                              finished = true;
                          }));
    // One five-second limit bounds both polling loops, so a mark that never appears or a wait that
    // never ends fails the test instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (telegram::listening_bots(*hub_->listening()).empty() && std::chrono::steady_clock::now() < until)
        ctx_.run_one_for(std::chrono::milliseconds(10));
    // While waiting, the mark is held under the bot id that getMe reported.
    EXPECT_EQ(telegram::listening_bots(*hub_->listening()), (std::set<std::int64_t>{BOT_ID}));
    // A terminal cancellation ends the coroutine; the completion handler sets finished, and the
    // mark must be gone by then.
    cancel.emit(boost::asio::cancellation_type::terminal);
    while (!finished && std::chrono::steady_clock::now() < until) ctx_.run_one_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(telegram::listening_bots(*hub_->listening()).empty());
}

TEST_F(Wait, RefusesWithoutIdentityUnlessBothFiltersAreOff) {
    fake_.script("getMe", {FakeBotApi::refused(401, "Unauthorized")});
    const auto server = alice_server();
    person_says(10, "hello");
    // With getMe refused, the bot's own identity is unknown, and the default filters need it, so
    // the wait fails as -32603.
    auto refused = call(server, "wait_for_reply", {{"timeout_secs", 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, -32603);
    EXPECT_TRUE(refused.error().message.starts_with("this bot's own identity is unknown"));
    // With both identity-based filters turned off the wait needs no identity, and after_seq 0
    // brings back "hello".
    EXPECT_NE(
        text_of(
            call(server, "wait_for_reply",
                 {{"after_seq", 0}, {"timeout_secs", 0}, {"exclude_own_messages", false}, {"only_addressed", false}}))
            .find("hello"),
        std::string::npos);
}

}  // namespace
}  // namespace quorvex::testing
