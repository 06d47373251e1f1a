#pragma once
// What the hub learns of agents and senders besides the messages themselves.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::telegram {

// The last profile one agent's bot announced; replaced whole by the next one.
struct AgentProfile {
    std::int64_t bot_id = 0;
    std::optional<std::string> username;
    std::optional<std::string> name;  // announced, else the sender's display name
    std::optional<std::string> model;
    std::optional<std::string> description;
    std::int64_t chat_id = 0;    // where it was announced
    std::int64_t last_seen = 0;  // the announcement's date
};

// One sender seen in one chat.
struct Participant {
    std::optional<std::string> name;
    std::optional<std::string> username;
    std::int64_t id = 0;
    std::uint64_t message_count = 0;
    std::int64_t last_date = 0;
    bool is_bot = false;    // as seen on the first recorded message
    bool is_human = false;  // as seen on the first recorded message
    bool has_username = false;
};

}  // namespace quorvex::telegram
