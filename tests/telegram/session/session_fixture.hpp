#pragma once
// Sessions wired to a fake Bot API on loopback, with the poll pause shortened.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "support/async.hpp"
#include "support/fake_bot_api.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/session/agent_session.hpp"
#include "telegram/session/poller.hpp"

namespace quorvex::telegram::test {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using quorvex::testing::bot_user_json;
using quorvex::testing::FakeBotApi;

inline constexpr std::chrono::milliseconds TEST_POLL_PAUSE{30};
// Both pauses shortened: the fakes here answer an empty poll within milliseconds.
inline constexpr PollerTiming TEST_POLLER_TIMING{.retry_delay = TEST_POLL_PAUSE, .hasty_pause = TEST_POLL_PAUSE};
// Scales the 40 s request time-out of a long poll to 2 s: no test here waits
// it out, and a loaded sanitizer run must not trip it on a prompt answer.
inline constexpr double TEST_TIME_SCALE = 0.05;

// A received or sent message as Telegram writes it.
inline nlohmann::json message_json(std::int64_t message_id, std::int64_t chat_id, std::string_view chat_type,
                                   std::string_view text) {
    return {{"message_id", message_id},
            {"date", 1700000000},
            {"chat", {{"id", chat_id}, {"type", std::string(chat_type)}, {"title", "Dev room"}}},
            {"from", {{"id", 42}, {"is_bot", false}, {"first_name", "Ann"}, {"username", "ann"}}},
            {"text", std::string(text)}};
}

inline nlohmann::json update_json(std::int64_t update_id, nlohmann::json message) {
    return {{"update_id", update_id}, {"message", std::move(message)}};
}

// Every event that passes the filter while it lives.
struct LogRecorder {
    std::vector<log::Event> events;
    log::ObserverGuard guard{[this](const log::Event& e) { events.push_back(e); }};

    std::vector<log::Event> at(log::Level level) const {
        std::vector<log::Event> out;
        for (const auto& e : events)
            if (e.level == level) out.push_back(e);
        return out;
    }
};

struct SessionFixture : ::testing::Test {
    asio::io_context ctx;
    FakeBotApi fake{ctx.get_executor()};
    std::shared_ptr<net::HttpClient> client = net::HttpClient::create(ctx.get_executor());
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();

    std::shared_ptr<AgentSession> make_session(std::string_view name = "planner", std::string token = "1:planner") {
        TelegramApi api{BotToken{std::move(token)},
                        client,
                        {.api_base = fake.base_url(), .time_scale = TEST_TIME_SCALE}};
        return AgentSession::create(*AgentId::parse(name), std::move(api), hub, std::nullopt, std::nullopt,
                                    std::nullopt, TEST_POLLER_TIMING);
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        return quorvex::testing::run_with_deadline(ctx, std::move(task));
    }

    // Runs the context until `done` holds (failing the test after 5 s).
    void run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        ctx.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) ctx.run_one_for(10ms);
        ASSERT_TRUE(done()) << "the condition did not hold within 5 s";
    }

    // Runs the sessions' pollers until `done` holds, then cancels them and waits for them to end.
    void poll_until(const std::vector<std::shared_ptr<AgentSession>>& sessions, const std::function<bool()>& done) {
        std::vector<std::unique_ptr<asio::cancellation_signal>> stops;
        auto ended = std::make_shared<std::size_t>(0);
        for (const auto& session : sessions) {
            stops.push_back(std::make_unique<asio::cancellation_signal>());
            asio::co_spawn(ctx, run_poller(session),
                           asio::bind_cancellation_slot(stops.back()->slot(),
                                                        [ended](std::exception_ptr) { ++*ended; }));
        }
        run_until(done);
        for (auto& stop : stops) stop->emit(asio::cancellation_type::terminal);
        run_until([&] { return *ended == sessions.size(); });
    }

    std::vector<StoredMessage> logged() const { return query(*hub, std::nullopt, std::nullopt, true); }
};

}  // namespace quorvex::telegram::test
