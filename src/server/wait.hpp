#pragma once
// Waiting for replies: the filter that decides which new messages count, the
// hub step that waits for them, and the agent step with its two refusals.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "result.hpp"
#include "telegram/hub/bot_identity.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/model/stored_message.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::server {

inline constexpr std::uint64_t WAIT_DEFAULT_SECS = 60;
inline constexpr std::uint64_t WAIT_MAX_SECS = 120;

struct WaitFilter {
    std::optional<std::int64_t> excluded_sender;
    bool only_from_humans = false;
    bool only_addressed = false;
    std::optional<telegram::BotIdentity> identity;
};

// The candidates that pass, in their order. `senders` is needed only with only_addressed.
std::vector<telegram::StoredMessage> filter_wait_matches(std::vector<telegram::StoredMessage> candidates,
                                                         const WaitFilter& filter,
                                                         const telegram::SenderIndex* senders);

struct WaitRequest {
    std::optional<std::int64_t> chat_id;  // none: every chat
    std::optional<std::uint64_t> after_seq;
    WaitFilter filter;
    std::chrono::seconds timeout{0};
};

// Messages after the start point that pass the filter, as soon as there are
// any; empty after the time-out. Holds the agent's listening mark (when its
// identity is known) until it returns, is cancelled or its task ends. Waits
// with no lock held, and cannot miss an append between a read and the wait.
boost::asio::awaitable<std::vector<telegram::StoredMessage>> wait_for_messages(std::shared_ptr<telegram::Hub> hub,
                                                                               WaitRequest request);

struct ReplyWait {
    std::optional<std::int64_t> chat_id;
    std::optional<std::uint64_t> after_seq;
    bool exclude_own_messages = true;
    bool only_addressed = false;
    bool only_from_humans = false;
    std::chrono::seconds timeout{WAIT_DEFAULT_SECS};
};

// The agent's step: refuses a runaway bot-only chat, then an unknown identity
// when a filter needs it; otherwise waits as the agent.
boost::asio::awaitable<Result<std::vector<telegram::StoredMessage>>> wait_for_reply_as(
    std::shared_ptr<telegram::AgentSession> session, ReplyWait wait);

}  // namespace quorvex::server
