/*
 * Tests the session's getUpdates long-poll loop against a fake Bot API. They check the request
 * body and offset, skipping unreadable updates or whole answers, pacing after failures and after
 * answers that leave the offset unmoved, offsets at the top of the int64 range, restarted
 * update-id sequences, and the getMe lookup at start-up. PollerTest scripts getUpdates as a queue
 * whose last reply repeats forever. It stamps each request's arrival time under a mutex, and
 * poll_until runs the sessions until enough requests have arrived. Assertions read the request
 * bodies back from the fake and the recorded messages from logged().
 */
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "telegram/session/poller.hpp"
#include "telegram/session/session_fixture.hpp"

namespace quorvex::telegram::test {
namespace {

constexpr std::int64_t MAX_ID = std::numeric_limits<std::int64_t>::max();

// getMe answers; getUpdates answers the scripted batches, then empty batches a little apart.
struct PollerTest : SessionFixture {
    std::shared_ptr<AgentSession> session = make_session();
    // The getUpdates responders and the test bodies both touch poll_times, so every access takes
    // this lock.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> poll_times;

    void SetUp() override { fake.script("getMe", {FakeBotApi::ok(bot_user_json(7, "planner_bot"))}); }

    // Appends an empty batch delayed by 10 ms as the final reply. The queue drops its front only
    // while more than one reply remains, so that last reply answers every later request.
    void batches(std::vector<FakeBotApi::Reply> replies) {
        replies.push_back(FakeBotApi::delayed(FakeBotApi::ok(nlohmann::json::array()), 10ms));
        // Held by shared_ptr because the responder lambda stored in the fake keeps using the queue
        // after this call returns.
        auto queue = std::make_shared<std::vector<FakeBotApi::Reply>>(std::move(replies));
        fake.respond("getUpdates", [this, queue](const FakeBotApi::Call&) {
            std::scoped_lock lock{mutex};
            poll_times.push_back(std::chrono::steady_clock::now());
            FakeBotApi::Reply next = queue->front();
            if (queue->size() > 1) queue->erase(queue->begin());
            return next;
        });
    }

    std::vector<nlohmann::json> poll_bodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& call : fake.calls("getUpdates")) out.push_back(call.json());
        return out;
    }

    void poll_until_requests(std::size_t n) {
        poll_until({session}, [&] { return fake.calls("getUpdates").size() >= n; });
    }
};

TEST_F(PollerTest, ABatchIsTakenInAndTheNextRequestAsksPastItsHighestId) {
    // Has an update_id but no message, so it moves the offset without being logged.
    auto callback_only = nlohmann::json{{"update_id", 9}, {"callback_query", {{"id", "1"}}}};
    batches({FakeBotApi::ok({update_json(7, message_json(1, -100, "supergroup", "one")), callback_only,
                             update_json(8, message_json(2, -100, "supergroup", "two"))})});
    poll_until_requests(2);

    const auto bodies = poll_bodies();
    // The first request from a fixture-made session asks from offset 1 and lists only the three
    // update kinds the poller takes in.
    EXPECT_EQ(bodies[0], (nlohmann::json{{"offset", 1},
                                         {"timeout", 30},
                                         {"limit", 100},
                                         {"allowed_updates", {"message", "edited_message", "channel_post"}}}));
    // Offset 10 is the batch's highest id (9, the callback-only update) plus one, not the last
    // message's id plus one.
    EXPECT_EQ(bodies[1]["offset"], 10);
    EXPECT_EQ(session->last_update_id(), 9);
    const auto log = logged();
    // Only the two messages are recorded; the callback query is not.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "one");
    EXPECT_EQ(log[1].text, "two");
}

TEST_F(PollerTest, AFailedPollIsLoggedAndRepeatedAfterThePauseWithTheSameOffset) {
    // html_page gives an answer that cannot be parsed. After it, the queue's empty batches follow.
    batches({FakeBotApi::html_page()});
    LogRecorder recorder;
    poll_until_requests(2);

    const auto bodies = poll_bodies();
    EXPECT_EQ(bodies[0]["offset"], 1);
    // Nothing was consumed, so the retry asks from the same offset.
    EXPECT_EQ(bodies[1]["offset"], 1);
    {
        std::scoped_lock lock{mutex};
        // The retry waits at least the poller's retry pause.
        EXPECT_GE(poll_times[1] - poll_times[0], TEST_POLL_PAUSE);
    }
    const auto warnings = recorder.at(log::Level::warn);
    ASSERT_GE(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "quorvex::telegram::session");
    EXPECT_EQ(warnings[0].message.rfind("getUpdates poll failed: parsing Telegram getUpdates response: ", 0), 0u)
        << warnings[0].message;
    ASSERT_EQ(warnings[0].fields.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].key, "agent");
    EXPECT_EQ(warnings[0].fields[0].value, "planner");
}

TEST_F(PollerTest, UnreadableUpdatesAreSkippedAndTheReadableOnesTakenIn) {
    struct Case {
        std::string_view name;
        nlohmann::json batch;
        std::int64_t next_offset;
        std::size_t logged;
        std::vector<std::string> warning_starts;
    } cases[] = {
        {"one bad update among good ones",
         {update_json(5, {{"message_id", "five"}}),
          update_json(6, message_json(6, -100, "supergroup", "six")),
          {{"update_id", "x"}}},
         7,
         1,
         {"skipping update 5, which could not be read: ", "skipping an update without a readable update_id: "}},
        {"no readable update_id at all",
         {{{"update_id", "x"}}},
         1,
         0,
         {"skipping an update without a readable update_id: ",
          "getUpdates poll failed: none of the 1 update(s) of the getUpdates batch could be read: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session = make_session();
        hub = std::make_shared<Hub>();
        // Each case gets a fresh hub and a session over it, built with the test poller timing, so
        // logged() and last_update_id start empty.
        session = AgentSession::create(session->name(), session->api(), hub, std::nullopt, std::nullopt, std::nullopt,
                                       TEST_POLLER_TIMING);
        // The fake is shared across cases, so request indexes are counted from the calls already
        // made.
        const auto before = fake.calls("getUpdates").size();
        batches({FakeBotApi::ok(c.batch)});
        LogRecorder recorder;
        // Two requests: the one answered with the case's batch and the next one, whose offset
        // shows what was consumed.
        poll_until_requests(before + 2);

        // In the first case, update 5 has a readable id but an unreadable message, so it is
        // skipped yet still counts. The "x" id is skipped. The next offset is the highest readable
        // id, 6, plus one, giving 7. In the second case no id is readable, the poll counts as
        // failed, and the offset stays at 1.
        EXPECT_EQ(poll_bodies()[before + 1]["offset"], c.next_offset);
        EXPECT_EQ(logged().size(), c.logged);
        const auto warnings = recorder.at(log::Level::warn);
        ASSERT_EQ(warnings.size(), c.warning_starts.size());
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].message.rfind(c.warning_starts[i], 0), 0u) << warnings[i].message;
            EXPECT_EQ(warnings[i].fields.at(0).value, "planner");
        }
    }
}

// A getUpdates answer as raw text, for what a JSON library would refuse to write.
FakeBotApi::Reply raw_answer(const std::string& updates) {
    // Raw text lets invalid escapes, invalid UTF-8 and deep nesting reach the poller, which a JSON
    // library would not write.
    return FakeBotApi::Reply{.status = 200, .body = R"({"ok":true,"result":[)" + updates + "]}"};
}

std::string raw_update(std::int64_t update_id, std::string_view text_json) {
    // Doubled braces are literal braces for fmt; argument 0 fills both update_id and message_id.
    return fmt::format(R"({{"update_id":{0},"message":{{"message_id":{0},"date":1700000000,)"
                       R"("chat":{{"id":-100,"type":"supergroup"}},"text":{1}}}}})",
                       update_id, text_json);
}

TEST_F(PollerTest, AnUpdateThatCannotBeReadCostsOnlyItself) {
    // 200 levels of nesting, past the 128-level limit named in the expected warning.
    const std::string too_deep = std::string(200, '[') + std::string(200, ']');
    batches({raw_answer(raw_update(5, R"("half an emoji \ud83d")") + "," + raw_update(6, "\"caf\xC3 \xF0\x9F\x98\"") +
                        "," + raw_update(7, R"("seven","x":)" + too_deep) + "," + raw_update(8, R"("eight")"))});
    LogRecorder recorder;
    poll_until_requests(2);

    // Update 7 is skipped but still counts, so the offset moves past update 8 to 9.
    EXPECT_EQ(poll_bodies()[1]["offset"], 9);
    const auto log = logged();
    // Only update 7 is lost; the others are recorded in order.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, "half an emoji \uFFFD");
    EXPECT_EQ(log[1].text, "caf\uFFFD \uFFFD");
    EXPECT_EQ(log[2].text, "eight");
    const auto warnings = recorder.at(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        warnings[0].message.rfind("skipping update 7, which could not be read: nesting deeper than 128 levels", 0), 0u)
        << warnings[0].message;
    EXPECT_EQ(warnings[0].fields.at(0).value, "planner");
}

// The invalid escape in update 13 makes the whole answer unreadable. The poller still moves to the
// highest top-level update_id, 13. It ignores the 99 inside a string and the 98 inside a nested
// object, so the next offset is 14.
TEST_F(PollerTest, AnAnswerThatCannotBeReadIsPassedOverUpToItsHighestUpdateId) {
    // A broken escape leaves no element's end to trust; the update_ids inside
    // messages, and in texts, are not the answer's own.
    batches({raw_answer(raw_update(11, R"("fine")") + "," +
                        raw_update(13, R"("\"update_id\":99","caption":"\q","x":{"update_id":98})") + "," +
                        raw_update(12, R"("fine too")"))});
    LogRecorder recorder;
    poll_until_requests(2);

    EXPECT_EQ(poll_bodies()[1]["offset"], 14);
    EXPECT_EQ(session->last_update_id(), 13);
    // None of the answer is recorded, not even the well-formed updates 11 and 12.
    EXPECT_TRUE(logged().empty());
    const auto warnings = recorder.at(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message.rfind("skipping a getUpdates answer that could not be read, up to update 13: "
                                        "parsing Telegram getUpdates response: error decoding response body: "
                                        "invalid escape at line 1 column ",
                                        0),
              0u)
        << warnings[0].message;
    {
        std::scoped_lock lock{mutex};
        EXPECT_LT(poll_times[1] - poll_times[0], TEST_POLL_PAUSE) << "the offset moved: no pause is due";
    }
}

// Updates that leave the offset where it was would come back at once: every
// such answer waits out the pause, and what it replays is not recorded again.
TEST_F(PollerTest, UpdatesThatMoveTheOffsetNowhereArePacedAndNotRecordedTwice) {
    // MAX_ID cannot be followed by a higher offset, so the offset stays at MAX_ID. In the second
    // case update 3 is consumed and the offset becomes 4, and the server's replay of 3 falls below
    // it. Either way, the replays leave the offset where it was.
    const struct {
        std::string_view name;
        std::int64_t update_id;
        std::int64_t next_offset;
    } cases[] = {
        {"the last update id there is", MAX_ID, MAX_ID},
        {"an update replayed below the offset", 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub = std::make_shared<Hub>();
        session = make_session();
        const auto before = fake.calls("getUpdates").size();
        // A legacy basic group: there the hub records a repeated message again.
        const auto replayed = update_json(c.update_id, message_json(1, -100, "group", "again"));
        // Three answers bring the same update; empty batches follow.
        batches({FakeBotApi::ok({replayed}), FakeBotApi::ok({replayed}), FakeBotApi::ok({replayed})});
        LogRecorder recorder;
        poll_until_requests(before + 4);

        const auto bodies = poll_bodies();
        EXPECT_EQ(bodies[before]["offset"], 1);
        // From the second request on, the offset no longer moves.
        EXPECT_EQ(bodies[before + 1]["offset"], c.next_offset);
        EXPECT_EQ(bodies[before + 3]["offset"], c.next_offset);
        EXPECT_EQ(session->last_update_id(), c.update_id);
        EXPECT_EQ(logged().size(), 1u);
        {
            std::scoped_lock lock{mutex};
            // Each unmoved answer is followed by at least the retry pause.
            EXPECT_GE(poll_times[before + 2] - poll_times[before + 1], TEST_POLL_PAUSE);
            EXPECT_GE(poll_times[before + 3] - poll_times[before + 2], TEST_POLL_PAUSE);
        }
        // Said once; its repeats wait for the summary.
        std::size_t paced = 0;
        for (const auto& w : recorder.at(log::Level::warn))
            paced += w.message ==
                     fmt::format("getUpdates brought no update past {}; polling again after the pause", c.update_id);
        // Only the first unmoved answer gets this warning.
        EXPECT_EQ(paced, 1u);
    }
}

// After a quiet spell Telegram may restart its update ids below the last one
// consumed. A server either hands the new ids out past a higher offset, or holds
// them back until a request sends no offset (or one below them); either way
// each message is recorded once and the offset follows the new sequence.
TEST_F(PollerTest, ARestartedSequenceOfUpdateIdsIsTakenInEitherWay) {
    enum class PastOffset { hands_out, holds_back };
    const struct {
        std::string_view name;
        PastOffset server;
        // The offsets of the first requests after update 1000 was consumed; -1 for none sent.
        std::vector<std::int64_t> offsets;
    } cases[] = {
        {"the server hands the lower ids out anyway", PastOffset::hands_out, {1001, 403, -1}},
        {"the server holds back ids below the offset", PastOffset::holds_back, {1001, -1, 403, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub = std::make_shared<Hub>();
        session = make_session();
        // The last consumed id is set to 1000, so the first request asks from 1001, above the new
        // sequence's ids 400 to 402.
        session->set_last_update_id(1000);
        const auto before = fake.calls("getUpdates").size();
        // The updates the server holds, unconfirmed: a new sequence from 400. An
        // offset past every id it issued is where the two servers differ.
        auto pending = std::make_shared<std::vector<nlohmann::json>>();
        for (std::int64_t id = 400; id < 403; ++id)
            pending->push_back(update_json(id, message_json(id, -100, "supergroup", fmt::format("m{}", id))));
        // Stands in for a server holding unconfirmed updates. An offset of 404 or more is past
        // every issued id; the hands_out server still returns everything, while the holds_back
        // server answers empty. An offset at or below 403, or no offset at all, returns what is
        // pending, and an offset drops the updates below it. Traced in hands_out: 1001 returns 400
        // to 402; 403 drops them all and answers empty; the next request sends no offset.
        fake.respond("getUpdates", [this, pending, server = c.server](const FakeBotApi::Call& call) {
            std::scoped_lock lock{mutex};
            constexpr std::int64_t ISSUED_TOP = 402;
            const auto body = call.json();
            // ISSUED_TOP + 1, that is 403, is the offset that confirms everything issued; only a
            // higher one counts as past all.
            const bool past_all = body.contains("offset") && body["offset"].get<std::int64_t>() > ISSUED_TOP + 1;
            if (past_all && server == PastOffset::holds_back)
                return FakeBotApi::delayed(FakeBotApi::ok(nlohmann::json::array()), 10ms);
            if (body.contains("offset") && !past_all)
                std::erase_if(*pending, [&](const nlohmann::json& u) { return u["update_id"] < body["offset"]; });
            if (pending->empty()) return FakeBotApi::delayed(FakeBotApi::ok(nlohmann::json::array()), 10ms);
            return FakeBotApi::ok(*pending);
        });
        LogRecorder recorder;
        // Waits until the case's list of expected offsets has been sent.
        poll_until_requests(before + c.offsets.size());

        const auto bodies = poll_bodies();
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& body = bodies[before + i];
            EXPECT_EQ(body.contains("offset") ? body["offset"].get<std::int64_t>() : -1, c.offsets[i]);
        }
        // The consumed id follows the new sequence down to 402.
        EXPECT_EQ(session->last_update_id(), 402);
        const auto log = logged();
        // Each of the three messages is recorded once, whichever way the server behaves.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].text, "m400");
        EXPECT_EQ(log[2].text, "m402");
        EXPECT_TRUE(recorder.at(log::Level::warn).empty());
    }
}

// A long poll that brings nothing ends with the next request at once; an empty
// answer with no long poll behind it (a proxy answering for Telegram) waits a
// pause of ours, so it cannot make the poller spin.
TEST_F(PollerTest, AnEmptyAnswerWithoutALongPollWaitsThePause) {
    // An empty answer that arrives within hasty_answer (100 ms) is followed by hasty_pause (600
    // ms) before the next request.
    constexpr PollerTiming timing{.retry_delay = TEST_POLL_PAUSE, .hasty_answer = 100ms, .hasty_pause = 600ms};
    const struct {
        std::string_view name;
        std::chrono::milliseconds answer_after;
        bool paced;
    } cases[] = {
        {"answered at once", 0ms, true},
        {"answered after a long poll", 200ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session = AgentSession::create(session->name(), session->api(), hub, std::nullopt, std::nullopt, std::nullopt,
                                       timing);
        {
            std::scoped_lock lock{mutex};
            // Each case measures only its own request times.
            poll_times.clear();
        }
        fake.respond("getUpdates", [this, delay = c.answer_after](const FakeBotApi::Call&) {
            std::scoped_lock lock{mutex};
            poll_times.push_back(std::chrono::steady_clock::now());
            return FakeBotApi::delayed(FakeBotApi::ok(nlohmann::json::array()), delay);
        });
        poll_until({session}, [&] {
            std::scoped_lock lock{mutex};
            return poll_times.size() >= 3;
        });
        // The lock is held while reading the times, since the responder may still be stamping new
        // requests.
        std::scoped_lock lock{mutex};
        for (std::size_t i = 1; i < 3; ++i) {
            const auto gap = poll_times[i] - poll_times[i - 1];
            // At 0 ms both gaps must reach the 600 ms pause. At 200 ms the gap must stay under 800
            // ms, which shows no pause was added.
            if (c.paced)
                EXPECT_GE(gap, timing.hasty_pause);
            else
                EXPECT_LT(gap, c.answer_after + timing.hasty_pause);
        }
    }
}

// A failure that lasts is said once per cause, and its end once, with the agent named.
TEST_F(PollerTest, RepeatedPollFailuresAreSaidOnceAndTheirEndOnce) {
    const struct {
        std::string_view name;
        std::vector<FakeBotApi::Reply> replies;
        std::vector<std::string> warnings;
        std::string recovered;
    } cases[] = {
        {"one cause three times",
         {FakeBotApi::refused(401, "Unauthorized"), FakeBotApi::refused(401, "Unauthorized"),
          FakeBotApi::refused(401, "Unauthorized")},
         {"getUpdates poll failed: Telegram API error on getUpdates: Unauthorized"},
         "getUpdates recovered after 3 failures"},
        {"a cause that changes",
         {FakeBotApi::refused(401, "Unauthorized"), FakeBotApi::conflict(), FakeBotApi::conflict()},
         {"getUpdates poll failed: Telegram API error on getUpdates: Unauthorized",
          "getUpdates poll failed: Telegram getUpdates conflict (409): another process is already long-polling "
          "this bot token. Only one poller may run per token \u2014 check for a stale server instance, and give "
          "each agent its own bot rather than sharing one token."},
         "getUpdates recovered after 3 failures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session = make_session();
        const auto before = fake.calls("getUpdates").size();
        // The scripted failures come first; the queue's empty batch then serves as the success.
        batches(c.replies);
        LogRecorder recorder;
        // The request after the first success: that success has been taken in.
        poll_until_requests(before + c.replies.size() + 2);

        std::vector<std::string> warnings;
        for (const auto& w : recorder.at(log::Level::warn)) {
            warnings.push_back(w.message);
            EXPECT_EQ(w.fields.at(0).value, "planner");
        }
        // A repeated cause is warned about once, and a changed cause is warned about again.
        EXPECT_EQ(warnings, c.warnings);
        const auto infos = recorder.at(log::Level::info);
        ASSERT_EQ(infos.size(), 1u);
        // The recovery is logged once and counts all three failures.
        EXPECT_EQ(infos[0].message, c.recovered);
        EXPECT_EQ(infos[0].target, "quorvex::telegram::session");
        EXPECT_EQ(infos[0].fields.at(0).value, "planner");
    }
}

TEST_F(PollerTest, ARateLimitWaitedOutNamesTheAgent) {
    // A rate limit with a 1-second retry; the API layer waits it out and logs under its own
    // target.
    batches({FakeBotApi::rate_limited(1), FakeBotApi::ok({update_json(3, message_json(1, -100, "supergroup", "hi"))})});
    LogRecorder recorder;
    poll_until({session}, [&] { return !logged().empty(); });
    const auto warnings = recorder.at(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "quorvex::telegram::api");
    EXPECT_EQ(warnings[0].message, "Telegram rate limit hit on getUpdates, retrying after 1s (attempt 1/5)");
    ASSERT_EQ(warnings[0].fields.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].key, "agent");
    EXPECT_EQ(warnings[0].fields[0].value, "planner");
}

TEST_F(PollerTest, OffsetsNeverWrap) {
    struct Case {
        std::int64_t last;
        std::int64_t offset;
    } cases[] = {{0, 1}, {9, 10}, {MAX_ID - 1, MAX_ID}, {MAX_ID, MAX_ID}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        EXPECT_EQ(get_updates_body(c.last)["offset"], c.offset);
    }
    // With no update consumed yet, the body carries no offset at all.
    EXPECT_FALSE(get_updates_body(std::nullopt).contains("offset"));
    batches({FakeBotApi::ok({update_json(MAX_ID, message_json(1, -100, "supergroup", "last"))})});
    poll_until_requests(2);
    EXPECT_EQ(session->last_update_id(), MAX_ID);
    EXPECT_EQ(poll_bodies()[1]["offset"], MAX_ID);
}

TEST_F(PollerTest, AGetMeFailureAtTheStartIsOneWarningAndPollingGoesOn) {
    fake.script("getMe", {FakeBotApi::refused(401, "Unauthorized")});
    // Only empty batches: the test needs polling to go on, not to bring any updates.
    batches({});
    LogRecorder recorder;
    poll_until_requests(2);
    const auto warnings = recorder.at(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    // The getMe failure is logged as a single warning, and polling carries on.
    EXPECT_EQ(warnings[0].message, "getMe failed (will retry lazily): Telegram API error on getMe: Unauthorized");
    EXPECT_EQ(warnings[0].fields.at(0).value, "planner");
}

TEST_F(PollerTest, AGetMeThatNeverAnswersHoldsPollingUpOnlyForItsOwnLimit) {
    constexpr auto get_me_limit = 300ms;
    // get_me_limit caps the start-up getMe at 300 ms. Polling should begin once that limit passes,
    // not when the hour-long reply would arrive.
    session = AgentSession::create(
        *AgentId::parse("planner"),
        TelegramApi{BotToken{"1:planner"}, client, {.api_base = fake.base_url(), .time_scale = TEST_TIME_SCALE}}, hub,
        std::nullopt, std::nullopt, std::nullopt,
        PollerTiming{.retry_delay = TEST_POLL_PAUSE, .get_me_limit = get_me_limit, .hasty_pause = TEST_POLL_PAUSE});
    // The first getMe hangs; the next one answers.
    fake.script("getMe", {FakeBotApi::delayed(FakeBotApi::ok(bot_user_json(5, "hung_bot")), 1h),
                          FakeBotApi::ok(bot_user_json(7, "planner_bot"))});
    batches({FakeBotApi::ok({update_json(3, message_json(1, -100, "supergroup", "hello"))})});
    LogRecorder recorder;
    const auto started = std::chrono::steady_clock::now();
    poll_until({session}, [&] { return !logged().empty(); });
    {
        std::scoped_lock lock{mutex};
        ASSERT_FALSE(poll_times.empty());
        EXPECT_GE(poll_times.front() - started, get_me_limit);
        // The first poll comes after the limit but far sooner than the hung reply.
        EXPECT_LT(poll_times.front() - started, 3s);
    }
    EXPECT_EQ(logged()[0].text, std::optional<std::string>("hello"));
    const auto warnings = recorder.at(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              "getMe failed (will retry lazily): sending request to Telegram getMe: no answer within 300 ms");

    // Nothing was kept of the attempt given up: the next lookup asks again, and gets the record.
    auto me = run(session->get_me());
    ASSERT_TRUE(me) << me.error().report();
    EXPECT_EQ(me->id, 7);
    EXPECT_EQ(fake.calls("getMe").size(), 2u);
}

TEST_F(PollerTest, TwoBotsReceivingTheSameGroupMessageAppendItOnce) {
    // A second session with its own token polls the same fake and shares the fixture's hub.
    auto other = make_session("reviewer", "2:reviewer");
    // Any request from offset 1 gets the same group message 77; later requests get empty batches.
    fake.respond("getUpdates", [](const FakeBotApi::Call& call) {
        if (call.json()["offset"] == 1)
            return FakeBotApi::ok({update_json(3, message_json(77, -100, "supergroup", "hello both"))});
        return FakeBotApi::delayed(FakeBotApi::ok(nlohmann::json::array()), 10ms);
    });
    poll_until({session, other}, [&] { return session->last_update_id() == 3 && other->last_update_id() == 3; });
    const auto log = logged();
    // Both bots consumed update 3, but the hub holds message 77 once.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message_id, 77);
}

}  // namespace
}  // namespace quorvex::telegram::test
