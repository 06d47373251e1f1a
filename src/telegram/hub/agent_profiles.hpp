#pragma once
// The last profile each agent's bot announced, by bot id.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "telegram/hub/guarded.hpp"
#include "telegram/hub/records.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

class AgentProfiles {
public:
    // Takes the profile a bot's message announces, replacing that bot's last
    // one; an announcement that does not parse is logged and changes nothing.
    void note(const StoredMessage& message);
    std::vector<AgentProfile> all() const;  // no defined order

private:
    Guarded<std::unordered_map<std::int64_t, AgentProfile>> by_bot_;
};

}  // namespace quorvex::telegram
