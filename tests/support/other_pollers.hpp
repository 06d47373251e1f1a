#pragma once
// The processes that may already poll a bot when another wants it, and what the one
// refused says about each, for the tests of every mode that refuses.

#include <string>
#include <string_view>
#include <vector>

#include "registry/bot_lock.hpp"

namespace quorvex::testing {

struct OtherPoller {
    std::string_view name;
    BotPoller holder;
    std::string who;   // as the refusal names it
    std::string hint;  // what the refusal ends with after "stop that process first"

    // The whole refusal for `agent`'s bot.
    std::string refusal(std::string_view agent) const {
        return "the bot of agent " + std::string(agent) + " is already polled by " + who +
               ". Two processes polling one bot each see only part of its messages, so this one does not poll it; "
               "stop that process first" +
               hint;
    }
};

inline std::vector<OtherPoller> other_pollers() {
    return {
        {.name = "a hub on another address",
         .holder = {.pid = 4242, .hub_addr = "127.0.0.1:9999"},
         .who = "the hub at 127.0.0.1:9999 (pid 4242)",
         .hint = ", or use that hub"},
        {.name = "stdio mode",
         .holder = {.pid = 4243, .hub_addr = std::nullopt},
         .who = "quorvex in stdio mode (pid 4243)",
         .hint = ""},
    };
}

}  // namespace quorvex::testing
