#pragma once
// Sending text: threaded chunks, the one retry without a reply reference, and
// the recording of every chunk sent in the hub's log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "errors/error.hpp"
#include "errors/result.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

class AgentSession;

// The sendMessage body: chat_id, text and, with a target, reply_parameters.message_id.
nlohmann::json send_message_body(std::int64_t chat_id, std::string_view text, std::optional<std::int64_t> reply_to);

// True when Telegram refused the call (an "ok" false answer): it had no effect.
bool is_refusal(const Error& error);

// Posts `text` into the chat with the session's bot as chunks of at most 4000
// characters, each replying to the one before (the first to `reply_to`), and
// records every chunk sent in the hub's log. Returns the recorded entries with their seqs.
boost::asio::awaitable<Result<std::vector<StoredMessage>>> send_text(std::shared_ptr<AgentSession> session,
                                                                     std::int64_t chat_id, std::string text,
                                                                     std::optional<std::int64_t> reply_to);

}  // namespace quorvex::telegram
