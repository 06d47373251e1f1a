#pragma once
// Bots of the hub tests: each token's getMe answers its own bot, and getUpdates
// holds every long poll briefly and brings nothing.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "registry/supervisor.hpp"
#include "support/fake_bot_api.hpp"
#include "telegram/session/poller.hpp"

namespace quorvex::testing {

struct TestBot {
    std::string name;
    std::int64_t id;
    std::string token;
};

inline const TestBot ALICE{"alice", 101, "101:AAalice-secret-token"};
inline const TestBot BOB{"bob", 102, "102:AAbob-secret-token"};
inline const TestBot CAROL{"carol", 103, "103:AAcarol-secret-token"};

// The bot id a token starts with.
inline std::int64_t bot_id_of(std::string_view token) {
    return std::stoll(std::string(token.substr(0, token.find(':'))));
}

inline void answer_as_bots(FakeBotApi& fake) {
    fake.respond("getMe", [](const FakeBotApi::Call& call) {
        const auto id = bot_id_of(call.token);
        return FakeBotApi::ok(bot_user_json(id, "bot" + std::to_string(id)));
    });
    fake.script("getUpdates",
                {FakeBotApi::delayed(FakeBotApi::ok(nlohmann::json::array()), std::chrono::milliseconds(10))});
}

// Calls of `method` made with `bot`'s token.
inline std::size_t calls_as(const FakeBotApi& fake, std::string_view method, const TestBot& bot) {
    std::size_t n = 0;
    for (const auto& call : fake.calls(method))
        if (call.token == bot.token) ++n;
    return n;
}

inline constexpr std::chrono::milliseconds BRIEF_POLL{100};

// Waits out `span`, and past it until the bot with `token` has asked for
// updates once (10 s at most): a slow run still sees every bot poll.
inline boost::asio::awaitable<void> poll_window(const FakeBotApi* fake, std::string token,
                                                std::chrono::milliseconds span) {
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer{executor, span};
    co_await timer.async_wait(boost::asio::use_awaitable);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto polled = [&] {
        for (const auto& call : fake->calls("getUpdates"))
            if (call.token == token) return true;
        return false;
    };
    while (!polled() && std::chrono::steady_clock::now() < limit) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

// The agent's real poller for `span` (and until its first poll), then
// cancelled and parked on a timer: a test's io_context, run past the span
// before its end, is then never torn down under a long poll in flight.
inline SupervisorOptions brief_poller(const FakeBotApi& fake, std::chrono::milliseconds span = BRIEF_POLL) {
    SupervisorOptions options;
    options.restart_delay = std::chrono::milliseconds(20);
    options.run = [fake = &fake,
                   span](std::shared_ptr<telegram::AgentSession> session) -> boost::asio::awaitable<void> {
        using namespace boost::asio::experimental::awaitable_operators;
        const auto executor = co_await boost::asio::this_coro::executor;
        std::string token{session->api().token().reveal()};
        co_await (telegram::run_poller(session) || poll_window(fake, std::move(token), span));
        boost::asio::steady_timer parked{executor, std::chrono::hours(1)};
        co_await parked.async_wait(boost::asio::use_awaitable);
    };
    return options;
}

// "[[agents]]" entries for a configuration file.
inline std::string agent_toml(const TestBot& bot) {
    return "[[agents]]\nname = \"" + bot.name + "\"\ntoken = \"" + bot.token + "\"\n";
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out << text;
}

}  // namespace quorvex::testing
