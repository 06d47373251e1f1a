#pragma once
// The compact text transcript agents read: an optional roster header, one
// header line per message with its #seq handle, sender, age and badges, the
// message's lines indented below, and the last-speaker warning.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "telegram/hub/records.hpp"
#include "telegram/view/message_view.hpp"

namespace quorvex::telegram {

// One participant of the chat as the calling agent sees it.
struct RosterEntry : Participant {
    bool is_self = false;
};

struct ConversationHeader {
    std::string chat_type;
    std::vector<RosterEntry> roster;   // in the order to show
    std::vector<AgentProfile> agents;  // whose model and description may be shown
    std::set<std::int64_t> listening;  // bot ids listening now
    std::optional<std::string> title;
    std::optional<std::string> username;
    std::optional<std::string> pinned;
    std::uint64_t older = 0;  // visible messages older than the shown ones
};

// Pure: reads only its arguments.
std::string render_transcript(const std::vector<MessageView>& views, const std::optional<ConversationHeader>& header);

}  // namespace quorvex::telegram
