#pragma once
// The hub's bounded, numbered log of messages with its de-duplication index.
// Not thread-safe by itself: the Hub holds its mutex around every call.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

inline constexpr std::size_t LOG_CAPACITY = 2000;

// (chat, message id, edit date or 0): the same Telegram message delivered to
// two bots has the same key; an edited version has a new one.
struct DedupKey {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;
    std::int64_t edit_date = 0;

    static DedupKey of(const StoredMessage& message);
    friend bool operator==(const DedupKey&, const DedupKey&) = default;
};

struct DedupKeyHash {
    std::size_t operator()(const DedupKey& key) const noexcept;
};

class MessageLog {
public:
    // Appends with the next seq (any seq the message carries is overwritten),
    // indexes its key when `index` is set, evicts the oldest beyond capacity
    // and returns the message as appended.
    StoredMessage push(StoredMessage message, bool index);

    // Whether the duplicate test finds `key`.
    bool indexed(const DedupKey& key) const { return index_.contains(key); }

    // Oldest first.
    const std::deque<StoredMessage>& messages() const { return messages_; }
    // The seq the next message receives; starts at 1 and never repeats.
    std::uint64_t next_seq() const { return next_seq_; }
    std::size_t index_size() const { return index_.size(); }

private:
    std::deque<StoredMessage> messages_;
    std::unordered_map<DedupKey, std::uint64_t, DedupKeyHash> index_;
    std::uint64_t next_seq_ = 1;
};

}  // namespace quorvex::telegram
