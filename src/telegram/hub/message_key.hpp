#pragma once
// Telegram numbers messages per chat, so a message is named by its chat and
// its id together; the same id in two chats is two messages.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "telegram/hub/hash_combine.hpp"

namespace quorvex::telegram {

struct MessageKey {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;

    friend bool operator==(const MessageKey&, const MessageKey&) = default;
};

struct MessageKeyHash {
    std::size_t operator()(const MessageKey& key) const noexcept {
        return hash_combine(std::hash<std::int64_t>{}(key.chat_id), std::hash<std::int64_t>{}(key.message_id));
    }
};

}  // namespace quorvex::telegram
