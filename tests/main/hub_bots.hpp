#pragma once
// Bots of the hub tests: each token's getMe answers its own bot, and getUpdates
// holds every long poll briefly and brings nothing.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "support/fake_bot_api.hpp"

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
    fake.script("getUpdates", {FakeBotApi::delayed(FakeBotApi::ok(nlohmann::json::array()), std::chrono::milliseconds(50))});
}

// Calls of `method` made with `bot`'s token.
inline std::size_t calls_as(const FakeBotApi& fake, std::string_view method, const TestBot& bot) {
    std::size_t n = 0;
    for (const auto& call : fake.calls(method))
        if (call.token == bot.token) ++n;
    return n;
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
