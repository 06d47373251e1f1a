#pragma once
// A whole chat as get_conversation shows it, and any list of logged messages
// rendered as one agent sees it. Both read the Hub through its queries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telegram/hub/bot_identity.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/view/message_view.hpp"
#include "telegram/view/transcript.hpp"

namespace quorvex::telegram {

struct Conversation {
    std::string transcript;
    std::optional<std::uint64_t> newest_seq;           // seq of the last shown message
    std::optional<std::uint64_t> older_cached;         // visible messages older than the shown ones, when any
    std::optional<std::vector<MessageView>> messages;  // only when JSON was asked for
    std::vector<AgentProfile> agents;                  // profiles relevant to this chat

    // Compact JSON; absent, false and empty members left out.
    std::string serialize() const;
};

// The last `limit` visible messages of `chat` with the roster header (when the
// chat is known), as the agent with `identity` sees them. Never fails.
Conversation conversation(const Hub& hub, std::int64_t chat, std::size_t limit, bool include_announcements,
                          bool include_json, const std::optional<BotIdentity>& identity);

// A profile is listed for a chat when it was announced there or its bot is in
// the roster, and it carries a model or a description.
bool conversation_agents_filter(const AgentProfile& profile, std::int64_t chat, const std::vector<RosterEntry>& roster);

// The transcript lines, without header, of exactly `messages`; empty text for
// an empty list. Reply targets are looked up in the log, in each message's own chat.
std::string render_messages(const Hub& hub, const std::vector<StoredMessage>& messages,
                            const std::optional<BotIdentity>& identity);

}  // namespace quorvex::telegram
