// Everything the hub learns of a message enters here, polled or sent: the
// append to the log, then what the other tables learn from it, then the wake-up.

#include "telegram/hub/hub.hpp"

namespace quorvex::telegram {

std::optional<StoredMessage> Hub::append(StoredMessage message, bool index, bool drop_duplicate) {
    // The duplicate test and the append are one step, so two pollers
    // delivering the same message at once append it once.
    return log_.with([&](MessageLog& log) -> std::optional<StoredMessage> {
        if (drop_duplicate && log.indexed(DedupKey::of(message))) return std::nullopt;
        return log.push(std::move(message), index);
    });
}

std::optional<StoredMessage> Hub::ingest(RawMessage message) {
    record_chat(message.chat);
    StoredMessage stored = StoredMessage::from_raw(std::move(message));
    const bool dedup = dedup_enabled(stored.chat_id);
    auto appended = append(std::move(stored), dedup, dedup);
    if (appended) note_message(*appended);
    return appended;
}

StoredMessage Hub::record_sent(StoredMessage message) {
    const bool index = dedup_enabled(message.chat_id);
    StoredMessage appended = *append(std::move(message), index, false);
    note_message(appended);
    return appended;
}

void Hub::note_message(const StoredMessage& message) {
    profiles_.note(message);
    participants_.note(message);
    new_message_.raise();
}

}  // namespace quorvex::telegram
