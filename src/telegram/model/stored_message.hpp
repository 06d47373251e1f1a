#pragma once
// One entry of the hub's shared log: the program's own form of a chat message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telegram/model/raw_records.hpp"

namespace quorvex::telegram {

struct StoredMessage {
    std::uint64_t seq = 0;  // 0 until the hub's log assigns it
    std::int64_t message_id = 0;
    std::int64_t chat_id = 0;
    std::int64_t date = 0;
    std::optional<std::int64_t> edit_date;
    std::optional<std::int64_t> from_id;
    std::optional<std::string> from_name;      // username when present, else first name
    std::optional<std::string> from_username;  // without at sign
    bool from_is_bot = false;
    bool from_is_human = false;
    std::vector<std::string> mentions;
    std::optional<std::string> text;  // text, else caption
    std::optional<std::int64_t> reply_to_message_id;
    bool is_announcement = false;

    // Never fails.
    static StoredMessage from_raw(RawMessage raw);
};

}  // namespace quorvex::telegram
