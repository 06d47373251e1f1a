#pragma once
// The hub's bounded, numbered log of messages with its de-duplication index
// and the sender of every logged message. Not thread-safe by itself: the Hub
// holds its mutex around every call.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "telegram/hub/message_key.hpp"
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
    using const_iterator = std::deque<StoredMessage>::const_iterator;

    // Appends with the next seq (any seq the message carries is overwritten),
    // indexes its key when `index` is set, evicts the oldest beyond capacity
    // and returns the message as appended.
    StoredMessage push(StoredMessage message, bool index);

    // Whether the duplicate test finds `key`.
    bool indexed(const DedupKey& key) const { return index_.contains(key); }

    // Oldest first.
    const std::deque<StoredMessage>& messages() const { return messages_; }
    // The first entry with a seq above `seq` (the end when there is none).
    const_iterator after(std::uint64_t seq) const;
    // The seq the next message receives; starts at 1 and never repeats.
    std::uint64_t next_seq() const { return next_seq_; }

    // The sender of the newest logged entry with `key` that has one.
    std::optional<std::int64_t> sender_of(const MessageKey& key) const;
    // Counts the appends that named the sender of a message some logged entry
    // replies to: an earlier judgement of such a reply may no longer hold.
    std::uint64_t late_senders() const { return late_senders_; }

private:
    struct KnownSender {
        std::int64_t id = 0;      // the newest entry's
        std::size_t entries = 0;  // logged entries with this key and a sender
    };

    void forget(const StoredMessage& evicted);

    std::deque<StoredMessage> messages_;
    std::unordered_map<DedupKey, std::uint64_t, DedupKeyHash> index_;
    std::uint64_t next_seq_ = 1;
    // Kept with every append and eviction, so no reader rebuilds them from the whole log.
    std::unordered_map<MessageKey, KnownSender, MessageKeyHash> senders_;
    std::unordered_map<MessageKey, std::size_t, MessageKeyHash> reply_targets_;  // logged replies per target
    std::uint64_t late_senders_ = 0;
};

}  // namespace quorvex::telegram
