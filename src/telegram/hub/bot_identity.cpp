#include "telegram/hub/bot_identity.hpp"

#include "unicode.hpp"

namespace quorvex::telegram {

bool BotIdentity::is_mentioned_in(const std::vector<std::string>& mentions) const {
    if (!username) return false;
    const std::string wanted = unicode::ascii_lowercase(*username);
    for (const auto& mention : mentions)
        if (mention.size() == wanted.size() && unicode::ascii_lowercase(mention) == wanted) return true;
    return false;
}

}  // namespace quorvex::telegram
