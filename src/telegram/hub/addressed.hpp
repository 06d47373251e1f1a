#pragma once
// The addressed-to-me rule: whether a logged message is addressed to one
// agent's bot. In order: never the bot's own message; yes when it mentions the
// bot; no when it replies to nothing; else yes exactly when the message it
// replies to (in the reply's own chat) was sent by the bot. Without an
// identity nothing is addressed to the bot.

#include <cstdint>
#include <optional>

#include "telegram/hub/bot_identity.hpp"
#include "telegram/hub/message_log.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

// `replied_sender`: the sender of the message `message` replies to, when known.
bool addressed_to_me(const StoredMessage& message, const std::optional<BotIdentity>& identity,
                     std::optional<std::int64_t> replied_sender);

// The same rule with the replied-to message's sender as the log knows it.
bool addressed_to_me(const StoredMessage& message, const std::optional<BotIdentity>& identity, const MessageLog& log);

}  // namespace quorvex::telegram
