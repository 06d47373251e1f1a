#include "telegram/hub/recording.hpp"

#include <utility>

namespace quorvex::telegram {
namespace {

// Appends under the log mutex; with `drop_duplicate` a known key appends nothing.
std::optional<StoredMessage> append(Hub& hub, StoredMessage message, bool index, bool drop_duplicate) {
    // The duplicate test and the append are one step, so two pollers
    // delivering the same message at once append it once.
    return hub.log().with([&](MessageLog& log) -> std::optional<StoredMessage> {
        if (drop_duplicate && log.indexed(DedupKey::of(message))) return std::nullopt;
        return log.push(std::move(message), index);
    });
}

// Profiles, participants and streak after an append, then the wake-up.
void note_message(Hub& hub, const StoredMessage& message) {
    hub.profiles().note(message);
    hub.participants().note(message);
    hub.new_message().raise();
}

}  // namespace

std::optional<StoredMessage> ingest(Hub& hub, RawMessage message) {
    hub.chats().record(message.chat);
    StoredMessage stored = StoredMessage::from_raw(std::move(message));
    const bool dedup = hub.chats().dedup_enabled(stored.chat_id);
    auto appended = append(hub, std::move(stored), dedup, dedup);
    if (appended) note_message(hub, *appended);
    return appended;
}

StoredMessage record_sent(Hub& hub, StoredMessage message) {
    const bool index = hub.chats().dedup_enabled(message.chat_id);
    StoredMessage appended = *append(hub, std::move(message), index, false);
    note_message(hub, appended);
    return appended;
}

}  // namespace quorvex::telegram
