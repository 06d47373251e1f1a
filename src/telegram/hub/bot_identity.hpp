#pragma once
// An agent's own bot as the conversation logic needs it: its user id and
// username as getMe reports them. Callers pass it as std::optional: absent
// when getMe has not succeeded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::telegram {

struct BotIdentity {
    std::int64_t id = 0;
    std::optional<std::string> username;  // without the at sign

    // Some mention equals the username ignoring ASCII case (no at signs on either side).
    bool is_mentioned_in(const std::vector<std::string>& mentions) const;
};

}  // namespace quorvex::telegram
