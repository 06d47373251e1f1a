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

// The whole rule, with the replied-to sender looked up only when the reply decides.
template <class SenderOf>
bool addressed_with(const StoredMessage& message, const std::optional<BotIdentity>& identity, SenderOf sender_of) {
    if (auto decided = addressed_before_reply(message, identity)) return *decided;
    const std::optional<std::int64_t> replied = sender_of(MessageKey{message.chat_id, *message.reply_to_message_id});
    return replied && identity && *replied == identity->id;
}

}  // namespace

bool addressed_to_me(const StoredMessage& message, const std::optional<BotIdentity>& identity,
                     std::optional<std::int64_t> replied_sender) {
    return addressed_with(message, identity, [&](const MessageKey&) { return replied_sender; });
}

bool addressed_to_me(const StoredMessage& message, const std::optional<BotIdentity>& identity, const MessageLog& log) {
    return addressed_with(message, identity, [&](const MessageKey& key) { return log.sender_of(key); });
}

}  // namespace quorvex::telegram
