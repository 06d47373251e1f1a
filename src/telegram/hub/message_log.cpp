#include "telegram/hub/message_log.hpp"

#include <functional>
#include <utility>

#include "hash_combine.hpp"

namespace quorvex::telegram {

DedupKey DedupKey::of(const StoredMessage& message) {
    return {message.chat_id, message.message_id, message.edit_date.value_or(0)};
}

std::size_t DedupKeyHash::operator()(const DedupKey& key) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(key.chat_id);
    for (std::int64_t part : {key.message_id, key.edit_date})
        h = hash_combine(h, std::hash<std::int64_t>{}(part));
    return h;
}

StoredMessage MessageLog::push(StoredMessage message, bool index) {
    message.seq = next_seq_++;
    if (index) index_[DedupKey::of(message)] = message.seq;
    messages_.push_back(message);
    while (messages_.size() > LOG_CAPACITY) {
        // By key alone, indexed or not: the index never outlives its entry.
        index_.erase(DedupKey::of(messages_.front()));
        messages_.pop_front();
    }
    return message;
}

}  // namespace quorvex::telegram
