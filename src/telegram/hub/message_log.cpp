/*
 * Keeps the bounded log and its side tables in step. Each push assigns the next seq and counts the
 * message's sender and reply target. It also adds the message's dedup key to the index when asked.
 * Each eviction from the front undoes the same counts. Because seqs are consecutive, readers find
 * the entries past a seq by arithmetic.
 */
#include "telegram/hub/message_log.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "telegram/hub/hash_combine.hpp"

namespace quorvex::telegram {
namespace {

MessageKey key_of(const StoredMessage& message) { return {message.chat_id, message.message_id}; }

std::optional<MessageKey> reply_target_of(const StoredMessage& message) {
    if (!message.reply_to_message_id) return std::nullopt;
    return MessageKey{message.chat_id, *message.reply_to_message_id};
}

}  // namespace

DedupKey DedupKey::of(const StoredMessage& message) {
    return {message.chat_id, message.message_id, message.edit_date.value_or(0)};
}

std::size_t DedupKeyHash::operator()(const DedupKey& key) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(key.chat_id);
    // The message id and then the edit date are folded into the chat id's hash, so an edited
    // version hashes as a different key.
    for (std::int64_t part : {key.message_id, key.edit_date}) h = hash_combine(h, std::hash<std::int64_t>{}(part));
    return h;
}

StoredMessage MessageLog::push(StoredMessage message, bool index) {
    message.seq = next_seq_++;
    // A later push with the same key points the index at the newer seq.
    if (index) index_[DedupKey::of(message)] = message.seq;
    if (message.from_id) {
        // Counted per entry, so the key keeps a sender until its last logged entry with a sender
        // is evicted.
        auto& known = senders_[key_of(message)];
        known.id = *message.from_id;
        ++known.entries;
        // A reply to this key is already logged, so a judgement made before its sender was known
        // may be stale; the counter tells readers so.
        if (reply_targets_.contains(key_of(message))) ++late_senders_;
    }
    if (auto target = reply_target_of(message)) ++reply_targets_[*target];
    messages_.push_back(message);
    // With LOG_CAPACITY 2000, the 2001st push evicts the oldest entry, and forget drops its counts
    // before it leaves the deque.
    while (messages_.size() > LOG_CAPACITY) {
        forget(messages_.front());
        messages_.pop_front();
    }
    return message;
}

void MessageLog::forget(const StoredMessage& evicted) {
    // By key alone, indexed or not: the index never outlives its entry.
    index_.erase(DedupKey::of(evicted));
    // The oldest entry goes first, so a newer one with the key still names the newest sender.
    if (evicted.from_id) {
        auto it = senders_.find(key_of(evicted));
        if (it != senders_.end() && --it->second.entries == 0) senders_.erase(it);
    }
    if (auto target = reply_target_of(evicted)) {
        auto it = reply_targets_.find(*target);
        if (it != reply_targets_.end() && --it->second == 0) reply_targets_.erase(it);
    }
}

MessageLog::const_iterator MessageLog::after(std::uint64_t seq) const {
    // Seqs are consecutive, so the first entry past `seq` is found by arithmetic.
    if (messages_.empty() || seq < messages_.front().seq) return messages_.begin();
    // Example: the log holds seqs 5, 6 and 7, so seq 6 gives skipped 6-5+1 = 2 and points at seq
    // 7. Seq 9 gives 5, which is capped at 3, the end.
    const auto skipped = std::min<std::uint64_t>(seq - messages_.front().seq + 1, messages_.size());
    return messages_.begin() + static_cast<std::ptrdiff_t>(skipped);
}

std::optional<std::int64_t> MessageLog::sender_of(const MessageKey& key) const {
    auto it = senders_.find(key);
    if (it == senders_.end()) return std::nullopt;
    return it->second.id;
}

}  // namespace quorvex::telegram
