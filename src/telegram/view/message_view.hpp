#pragma once
// One logged message as one agent sees it.
// Messages are named by (chat, message id); a reply's target is looked up in
// the reply's own chat.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "telegram/hub/bot_identity.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/message_key.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

// Logged messages by (chat, message id); the pointers refer into the list the
// map was built from, which must outlive it. The newest entry of a key wins.
using MessagesByKey = std::unordered_map<MessageKey, const StoredMessage*, MessageKeyHash>;

// Builds the lookup over `messages` (a later entry replaces an earlier one with the same key).
MessagesByKey index_by_key(const std::vector<StoredMessage>& messages);

struct ReplyRef {
    std::int64_t message_id = 0;
    std::optional<std::uint64_t> seq;    // when the target was found
    std::optional<std::string> from;     // the target's from_name
    std::optional<std::string> excerpt;  // the target's text, at most 80 characters and "…"
};

struct MessageView {
    std::uint64_t seq = 0;
    std::int64_t message_id = 0;
    std::string age;
    std::optional<std::string> from;
    bool from_is_bot = false;
    bool from_is_human = false;
    bool is_self = false;
    bool addressed_to_me = false;
    std::vector<std::string> mentions;
    std::optional<ReplyRef> reply_to;
    std::optional<std::string> text;

    static MessageView build(const StoredMessage& message, const std::optional<BotIdentity>& identity,
                             const MessagesByKey& by_key, std::int64_t now);
};

// "now", "{}m", "{}h" or "{}d" for the time from `date` to `now` (Unix seconds);
// a date in the future is "now". No overflow for any pair of 64-bit values.
std::string age_text(std::int64_t date, std::int64_t now);

// Line feeds become spaces; longer than `max_chars` characters: the first ones and "…".
std::string excerpt(std::string_view text, std::size_t max_chars);

// The current time in whole Unix seconds, 0 when the clock reads before 1970.
std::int64_t unix_now();

}  // namespace quorvex::telegram
