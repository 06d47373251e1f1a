#pragma once
// One entry of the hub's shared log: the program's own form of a chat message,
// built here alone, for messages polled and for messages the agents sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/model/raw_records.hpp"

namespace quorvex::telegram {

struct StoredMessage {
    // Where a run of characters stands in `text`.
    struct TextSpan {
        std::size_t offset = 0;
        std::size_t size = 0;
    };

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
    // The JSON of the text's profile line, found once when the entry is built,
    // so that nothing downstream scans the text for it again.
    std::optional<TextSpan> profile_span;

    bool is_announcement() const { return profile_span.has_value(); }
    std::optional<std::string_view> profile_payload() const;

    // A message as polled. Never fails.
    static StoredMessage from_raw(RawMessage raw);
    // One chunk an agent's bot sent, as Telegram answered it; `sender` is the
    // bot's getMe record when known, else the entry carries no sender details.
    static StoredMessage sent(const RawMessage& answer, const std::optional<RawUser>& sender, std::string text,
                              std::optional<std::int64_t> reply_to);
};

}  // namespace quorvex::telegram
