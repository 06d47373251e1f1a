#pragma once
// One configured agent's bot inside the running process: its name, its Bot API
// client, its profile texts, the shared hub, the bot's own getMe record
// (fetched on first need, then kept) and the poller's last update id.
// Held through shared handles by the registry, the poller and every tool call.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "config/agent_id.hpp"
#include "errors/result.hpp"
#include "telegram/api/call_api.hpp"
#include "telegram/api/telegram_api.hpp"
#include "telegram/hub/bot_identity.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/model/api_response.hpp"
#include "telegram/model/chat_records.hpp"
#include "telegram/model/raw_records.hpp"
#include "telegram/model/stored_message.hpp"
#include "telegram/session/once_cell.hpp"
#include "telegram/session/poller.hpp"

namespace quorvex::telegram {

// The setMessageReaction body: one emoji reaction, or none to clear this bot's.
nlohmann::json reaction_body(std::int64_t chat_id, std::int64_t message_id, const std::optional<std::string>& emoji);

class AgentSession : public std::enable_shared_from_this<AgentSession> {
public:
    // Cannot fail; a bad token shows only at the first Bot API call.
    static std::shared_ptr<AgentSession> create(AgentId name, TelegramApi api, std::shared_ptr<Hub> hub,
                                                std::optional<std::string> display_name,
                                                std::optional<std::string> model,
                                                std::optional<std::string> description, PollerTiming timing = {});

    const AgentId& name() const { return name_; }
    const TelegramApi& api() const { return api_; }
    const std::optional<std::string>& display_name() const { return display_name_; }
    const std::optional<std::string>& model() const { return model_; }
    const std::optional<std::string>& description() const { return description_; }
    const std::shared_ptr<Hub>& hub() const { return hub_; }

    // The bot's getMe record: from memory once fetched; otherwise one request
    // shared by every concurrent caller. A failure is returned as call_api gave
    // it, is not stored, and the next caller asks again.
    boost::asio::awaitable<Result<RawUser>> get_me();

    // The bot's id and username; none while getMe fails (nothing is logged).
    boost::asio::awaitable<std::optional<BotIdentity>> identity();

    // getChat, then the hub's record of the chat after merging the answer into it.
    boost::asio::awaitable<Result<ChatInfo>> fetch_chat(std::int64_t chat_id);

    // setMessageReaction with this bot: one emoji on the message, or none to clear this bot's.
    boost::asio::awaitable<Result<void>> set_reaction(std::int64_t chat_id, std::int64_t message_id,
                                                      std::optional<std::string> emoji);

    // The transcript, without header, of exactly these messages as this agent sees them.
    boost::asio::awaitable<std::string> render_messages(std::vector<StoredMessage> messages);

    // The poller's pauses and limits (see poller.hpp).
    const PollerTiming& timing() const { return timing_; }

    // The highest update id the poller has consumed (0 at first); only the poller advances it.
    std::int64_t last_update_id() const;
    void set_last_update_id(std::int64_t value);

    AgentSession(AgentId name, TelegramApi api, std::shared_ptr<Hub> hub, std::optional<std::string> display_name,
                 std::optional<std::string> model, std::optional<std::string> description, PollerTiming timing);

private:
    const AgentId name_;
    const TelegramApi api_;
    const std::optional<std::string> display_name_;
    const std::optional<std::string> model_;
    const std::optional<std::string> description_;
    const std::shared_ptr<Hub> hub_;
    const PollerTiming timing_;

    OnceCell<RawUser> me_;
    mutable std::mutex update_mutex_;
    std::int64_t last_update_id_ = 0;
};

}  // namespace quorvex::telegram
