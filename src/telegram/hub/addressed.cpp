#include "telegram/hub/addressed.hpp"

namespace quorvex::telegram {

namespace {

// The rule's first three steps; none means the replied-to sender decides.
std::optional<bool> addressed_before_reply(const StoredMessage& message, const std::optional<BotIdentity>& identity) {
    if (identity && message.from_id == identity->id) return false;
    if (identity && identity->is_mentioned_in(message.mentions)) return true;
    if (!message.reply_to_message_id) return false;
    return std::nullopt;
}

}  // namespace

bool addressed_to_me(const StoredMessage& message, const std::optional<BotIdentity>& identity,
                     std::optional<std::int64_t> replied_sender) {
    if (auto decided = addressed_before_reply(message, identity)) return *decided;
    return replied_sender && identity && *replied_sender == identity->id;
}

bool addressed_to_me(const StoredMessage& message, const std::optional<BotIdentity>& identity,
                     const SenderIndex& senders) {
    if (auto decided = addressed_before_reply(message, identity)) return *decided;
    auto it = senders.find(MessageKey{message.chat_id, *message.reply_to_message_id});
    return it != senders.end() && identity && it->second == identity->id;
}

}  // namespace quorvex::telegram
