#pragma once
// Who has spoken in each chat, and each chat's run of bot messages since a
// person last spoke (the bot streak). Two tables, each behind its own lock.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "telegram/hub/guarded.hpp"
#include "telegram/hub/records.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

inline constexpr std::uint32_t BOT_STREAK_LIMIT = 1000;

class Participants {
public:
    // Counts the message for its sender (when known) and for its chat's streak.
    void note(const StoredMessage& message);
    std::vector<Participant> in_chat(std::int64_t chat_id) const;  // no defined order
    // A chat's streak (the highest of all chats when none given) has reached BOT_STREAK_LIMIT.
    bool bot_streak_exceeded(std::optional<std::int64_t> chat) const;

private:
    Guarded<std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, Participant>>> by_chat_;
    Guarded<std::unordered_map<std::int64_t, std::uint32_t>> bot_streaks_;
};

}  // namespace quorvex::telegram
