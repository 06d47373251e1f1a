/*
 * Each message updates two independent tables, each under its own lock: first the sender's record
 * in its chat, then that chat's bot streak. Readers copy out a chat's participants or compare a
 * streak with BOT_STREAK_LIMIT. The two locks are never held together, so a reader can see one
 * update of a message without the other.
 */
#include "telegram/hub/participants.hpp"

#include <algorithm>
#include <limits>

namespace quorvex::telegram {

void Participants::note(const StoredMessage& message) {
    if (message.from_id) {
        by_chat_.with([&](auto& by_chat) {
            auto& chat = by_chat[message.chat_id];
            // try_emplace adds a slot only for a new sender. The first message then fills every
            // field with count 1; later ones bump the count and refresh what they carry.
            auto [it, inserted] = chat.try_emplace(*message.from_id);
            Participant& p = it->second;
            if (inserted) {
                p = Participant{
                    .name = message.from_name,
                    .username = message.from_username,
                    .id = *message.from_id,
                    .message_count = 1,
                    .last_date = message.date,
                    .is_bot = message.from_is_bot,
                    .is_human = !message.from_is_bot,
                    .has_username = message.from_username.has_value(),
                };
                return;
            }
            ++p.message_count;
            p.last_date = message.date;
            // An absent name or username keeps the last known one, and has_username, once true,
            // stays true.
            if (message.from_name) p.name = message.from_name;
            if (message.from_username) {
                p.username = message.from_username;
                p.has_username = true;
            }
        });
    }
    bot_streaks_.with([&](auto& streaks) {
        auto& count = streaks[message.chat_id];
        // A message from a person resets the streak. Any other message extends it, including one
        // without a sender. At the uint32 maximum the count stops rather than wrapping to 0, which
        // would clear an exceeded streak.
        if (message.from_is_human)
            count = 0;
        else if (count < std::numeric_limits<std::uint32_t>::max())
            ++count;
    });
}

std::vector<Participant> Participants::in_chat(std::int64_t chat_id) const {
    return by_chat_.with([&](const auto& by_chat) {
        std::vector<Participant> out;
        auto it = by_chat.find(chat_id);
        if (it == by_chat.end()) return out;
        out.reserve(it->second.size());
        for (const auto& [id, participant] : it->second) out.push_back(participant);
        return out;
    });
}

bool Participants::bot_streak_exceeded(std::optional<std::int64_t> chat) const {
    const std::uint32_t count = bot_streaks_.with([&](const auto& streaks) -> std::uint32_t {
        if (chat) {
            auto it = streaks.find(*chat);
            return it == streaks.end() ? 0 : it->second;
        }
        // Without a chat, the highest streak of any chat decides; with no chats at all it is 0,
        // below the limit.
        std::uint32_t highest = 0;
        for (const auto& [id, streak] : streaks) highest = std::max(highest, streak);
        return highest;
    });
    return count >= BOT_STREAK_LIMIT;
}

}  // namespace quorvex::telegram
