#pragma once
// The Bot API records the program reads out of Telegram's answers: only the
// fields it uses; every other key is read past and dropped. Inputs only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "telegram/model/optional_box.hpp"

namespace quorvex::telegram {

struct RawMessage;

// One Telegram user or bot.
struct RawUser {
    std::int64_t id = 0;
    std::string first_name;
    std::optional<std::string> username;
    bool is_bot = false;  // false when the key is missing
};

// One Telegram chat.
struct RawChat {
    std::int64_t id = 0;
    std::string type;  // stored as received
    std::optional<std::string> title;
    std::optional<std::string> username;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> description;
    OptionalBox<RawMessage> pinned_message;
};

// One Telegram message.
struct RawMessage {
    std::int64_t message_id = 0;
    std::int64_t date = 0;  // Unix time
    std::optional<std::int64_t> edit_date;
    RawChat chat;
    std::optional<RawUser> from;  // the sender
    std::optional<std::string> text;
    std::optional<std::string> caption;
    OptionalBox<RawMessage> reply_to_message;
};

// One element of getUpdates' result. An update of another kind has all three absent.
// The messages sit on the heap so that a list of updates stays cheap to grow.
struct RawUpdate {
    std::int64_t update_id = 0;
    OptionalBox<RawMessage> message;
    OptionalBox<RawMessage> edited_message;
    OptionalBox<RawMessage> channel_post;
};

// Readers of one whole JSON text each (only white space may follow the value).
// An error's text is the reader's description of the first fault followed by
// " at line N column M".
Result<RawUser> read_raw_user(std::string_view json);
Result<RawMessage> read_raw_message(std::string_view json);

}  // namespace quorvex::telegram
