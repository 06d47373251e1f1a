#include "telegram/hub/bot_identity.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace quorvex::telegram {

bool BotIdentity::is_mentioned_in(const std::vector<std::string>& mentions) const {
    if (!username) return false;
    // Compared in place: a wait judges every logged message against it, and a copy each would cost an allocation.
    return std::any_of(mentions.begin(), mentions.end(), [&](const std::string& mention) {
        return unicode::equal_ignoring_ascii_case(mention, *username);
    });
}

}  // namespace quorvex::telegram
