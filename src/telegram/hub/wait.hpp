#pragma once
// Waiting for new messages in the hub: what one wait asks for, which messages
// count, and the wait itself.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "telegram/hub/bot_identity.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

struct WaitRequest {
    std::optional<std::int64_t> chat_id;          // none: every chat
    std::optional<std::uint64_t> after_seq;       // none: after the newest message when the wait starts
    std::optional<std::int64_t> excluded_sender;  // this sender's messages do not count
    bool only_from_humans = false;
    bool only_addressed = false;          // only messages addressed to `identity` count
    std::optional<BotIdentity> identity;  // the waiting agent's bot, when known
    std::chrono::seconds timeout{0};
};

// Messages after the start point that pass the filters, as soon as there are
// any; empty after the time-out. Holds the agent's listening mark (when its
// identity is known) until it returns, is cancelled or its task ends. Waits
// with no lock held, and cannot miss an append between a read and the wait.
boost::asio::awaitable<std::vector<StoredMessage>> wait_for_messages(std::shared_ptr<Hub> hub, WaitRequest request);

}  // namespace quorvex::telegram
