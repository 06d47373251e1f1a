#pragma once
// The task that keeps the chat cache file up with the chat table: it writes
// the newest state soon after a change, at most once per interval, so a burst
// of new chats costs one write per interval instead of one per chat, and never
// a write on the path that recorded the chat.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "telegram/hub/hub.hpp"

namespace quorvex::telegram {

// A second: the file lags the table by about that much at most, and 10,000 new
// chats in a burst rewrite it a few times instead of 10,000 times.
inline constexpr std::chrono::seconds CHAT_CACHE_SAVE_INTERVAL{1};

// After a failed write (disk full, folder gone, no permission) the next try
// comes this much later, whether or not a chat changed: a large table takes
// tens of milliseconds to write, so a long outage stays cheap, and the file is
// right again within seconds of the disk being back.
inline constexpr std::chrono::seconds CHAT_CACHE_RETRY_DELAY{5};

// Saves the chat cache whenever it is behind: at once after a quiet spell, then
// at most once per `interval`, and again every `retry_delay` while writes fail.
// Runs until cancelled (the mode stopping); then it writes what is still due
// before it ends.
boost::asio::awaitable<void> save_chat_cache_changes(
    std::shared_ptr<Hub> hub, std::chrono::steady_clock::duration interval = CHAT_CACHE_SAVE_INTERVAL,
    std::chrono::steady_clock::duration retry_delay = CHAT_CACHE_RETRY_DELAY);

}  // namespace quorvex::telegram
