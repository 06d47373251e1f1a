#pragma once
// Reading the hub's message log: every step copies under the log's mutex and returns the copy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "telegram/hub/hub.hpp"
#include "telegram/hub/message_key.hpp"
#include "telegram/hub/message_log.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

// Where a #seq handle points: the chat as well as the message id.
struct MessageRef {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;
};

// Copies of the entries, oldest first, in `chat` (any when none), with a seq
// above `after` (any when none), announcements only when asked for.
std::vector<StoredMessage> query(const Hub& hub, std::optional<std::int64_t> chat, std::optional<std::uint64_t> after,
                                 bool include_announcements);
// The newest `limit` non-announcements whose text contains `needle` ignoring case, oldest first.
std::vector<StoredMessage> search(const Hub& hub, std::string_view needle, std::optional<std::int64_t> chat,
                                  std::size_t limit);
// The newest logged entry with each of `keys` (absent keys are left out).
std::vector<StoredMessage> find_messages(const Hub& hub, const std::vector<MessageKey>& keys);
// Chat and message id of the entry with that seq; none when evicted or never given.
std::optional<MessageRef> message_id_for_seq(const Hub& hub, std::uint64_t seq);
// The seq of the newest message ever appended (0 before the first).
std::uint64_t newest_seq(const Hub& hub);

}  // namespace quorvex::telegram
