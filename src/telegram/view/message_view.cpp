/*
 * Turns a logged StoredMessage into the MessageView that the transcript and JSON writers read.
 * index_by_key provides the (chat, message id) lookup used to resolve reply targets. build copies
 * the message's fields and adds an age relative to a caller-given now, a reply excerpt, and
 * whether the message is the agent's own or is addressed to it.
 */
#include "telegram/view/message_view.hpp"

#include <chrono>

#include <fmt/format.h>

#include "telegram/hub/addressed.hpp"
#include "text/unicode.hpp"

namespace quorvex::telegram {
namespace {

constexpr std::size_t REPLY_EXCERPT_CHARS = 80;

std::optional<MessageKey> reply_key(const StoredMessage& message) {
    if (!message.reply_to_message_id) return std::nullopt;
    return MessageKey{message.chat_id, *message.reply_to_message_id};
}

const StoredMessage* find(const MessagesByKey& by_key, const MessageKey& key) {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : it->second;
}

}  // namespace

MessagesByKey index_by_key(const std::vector<StoredMessage>& messages) {
    MessagesByKey by_key;
    by_key.reserve(messages.size());
    // Assignment rather than emplace, so a later entry with the same key replaces the earlier one.
    for (const auto& m : messages) by_key[MessageKey{m.chat_id, m.message_id}] = &m;
    return by_key;
}

std::string age_text(std::int64_t date, std::int64_t now) {
    if (now <= date) return "now";
    // now > date, so the unsigned difference is the exact elapsed time.
    const std::uint64_t elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(date);
    if (elapsed < 60) return "now";
    // Example: date 1000 and now 1150 give elapsed 150, hence "2m". 7200 s give "2h" and 90000 s
    // give "1d"; each unit is rounded down.
    if (elapsed < 3600) return fmt::format("{}m", elapsed / 60);
    if (elapsed < 86400) return fmt::format("{}h", elapsed / 3600);
    return fmt::format("{}d", elapsed / 86400);
}

std::string excerpt(std::string_view text, std::size_t max_chars) {
    std::string flat(text);
    for (char& c : flat)
        if (c == '\n') c = ' ';
    const std::size_t kept = unicode::prefix_bytes(flat, max_chars);  // reads at most max_chars characters
    // Text that fits within max_chars characters comes back whole, with no ellipsis.
    if (kept == flat.size()) return flat;
    flat.resize(kept);
    flat += "…";
    return flat;
}

MessageView MessageView::build(const StoredMessage& message, const std::optional<BotIdentity>& identity,
                               const MessagesByKey& by_key, std::int64_t now) {
    MessageView view;
    std::optional<std::int64_t> replied_sender;
    if (auto key = reply_key(message)) {
        ReplyRef reply{
            .message_id = key->message_id, .seq = std::nullopt, .from = std::nullopt, .excerpt = std::nullopt};
        // When the target is not in the index, only message_id is set, which the transcript shows
        // as ↳(older). Its sender then stays unknown to addressed_to_me.
        if (const StoredMessage* target = find(by_key, *key)) {
            replied_sender = target->from_id;
            reply.seq = target->seq;
            reply.from = target->from_name;
            if (target->text) reply.excerpt = excerpt(*target->text, REPLY_EXCERPT_CHARS);
        }
        view.reply_to = std::move(reply);
    }
    view.age = age_text(message.date, now);
    view.from = message.from_name;
    view.from_is_bot = message.from_is_bot;
    view.from_is_human = message.from_is_human;
    view.mentions = message.mentions;
    view.text = message.text;
    view.seq = message.seq;
    view.message_id = message.message_id;
    // Without an identity, no message is marked as the agent's own.
    view.is_self = identity && message.from_id == identity->id;
    view.addressed_to_me = telegram::addressed_to_me(message, identity, replied_sender);
    return view;
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace quorvex::telegram
