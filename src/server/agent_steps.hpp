#pragma once
// The agent's own steps of the tools that call the Bot API directly, and the
// one JSON writing rule every JSON answer shares.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "result.hpp"
#include "telegram/model/chat_records.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::server {

// Compact JSON; an empty text should writing fail (ill-formed UTF-8).
std::string compact_or_empty(const nlohmann::ordered_json& value);

// getChat, then the hub's record of the chat after merging the answer into it.
boost::asio::awaitable<Result<telegram::ChatInfo>> fetch_chat(std::shared_ptr<telegram::AgentSession> session,
                                                              std::int64_t chat_id);

// The setMessageReaction body: one emoji reaction, or none to clear this bot's.
nlohmann::json reaction_body(std::int64_t chat_id, std::int64_t message_id, const std::optional<std::string>& emoji);

// setMessageReaction with the agent's own bot.
boost::asio::awaitable<Result<void>> set_reaction(std::shared_ptr<telegram::AgentSession> session,
                                                  std::int64_t chat_id, std::int64_t message_id,
                                                  std::optional<std::string> emoji);

// The explanation a failed reaction is answered with, holding the whole chain.
Error react_failed_error(const Error& error);

}  // namespace quorvex::server
