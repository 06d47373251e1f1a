#pragma once
// The task that keeps the chat cache file up with the chat table: it writes
// the newest state soon after a change, at most once per interval, so a burst
// of new chats costs one write per interval instead of one per chat, and never
// a write on the path that recorded the chat.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "telegram/hub/hub.hpp"
#include "workers.hpp"

namespace quorvex::telegram {

// A second: the file lags the table by about that much at most, and 10,000 new
// chats in a burst rewrite it a few times instead of 10,000 times.
inline constexpr std::chrono::seconds CHAT_CACHE_SAVE_INTERVAL{1};

// Saves the chat cache whenever it is behind: at once after a quiet spell, then
// at most once per `interval`. Runs until cancelled (the runtime's shutdown).
boost::asio::awaitable<void> save_chat_cache_changes(
    std::shared_ptr<Hub> hub, std::chrono::steady_clock::duration interval = CHAT_CACHE_SAVE_INTERVAL);

// Starts save_chat_cache_changes on the next of `workers` (on `fallback` when there are none).
void spawn_chat_cache_saver(const Workers& workers, const boost::asio::any_io_executor& fallback,
                            std::shared_ptr<Hub> hub);

}  // namespace quorvex::telegram
