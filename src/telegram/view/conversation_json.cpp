// The compact JSON forms of a conversation and of agent profiles: what is
// absent, false or empty is left out.

#include "telegram/view/conversation_json.hpp"

#include <nlohmann/json.hpp>

#include "telegram/view/conversation.hpp"

namespace quorvex::telegram {
namespace {

using nlohmann::ordered_json;

template <class T>
void put_optional(ordered_json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

void put_flag(ordered_json& object, const char* key, bool value) {
    if (value) object[key] = true;
}

ordered_json reply_json(const ReplyRef& reply) {
    ordered_json object = ordered_json::object();
    object["message_id"] = reply.message_id;
    put_optional(object, "seq", reply.seq);
    put_optional(object, "from", reply.from);
    put_optional(object, "excerpt", reply.excerpt);
    return object;
}

ordered_json view_json(const MessageView& view) {
    ordered_json object = ordered_json::object();
    object["seq"] = view.seq;
    object["message_id"] = view.message_id;
    object["age"] = view.age;
    put_optional(object, "from", view.from);
    put_flag(object, "from_is_bot", view.from_is_bot);
    put_flag(object, "from_is_human", view.from_is_human);
    put_flag(object, "is_self", view.is_self);
    put_flag(object, "addressed_to_me", view.addressed_to_me);
    if (!view.mentions.empty()) object["mentions"] = view.mentions;
    if (view.reply_to) object["reply_to"] = reply_json(*view.reply_to);
    put_optional(object, "text", view.text);
    return object;
}

ordered_json profile_json(const AgentProfile& profile) {
    ordered_json object = ordered_json::object();
    object["bot_id"] = profile.bot_id;
    put_optional(object, "username", profile.username);
    put_optional(object, "name", profile.name);
    put_optional(object, "model", profile.model);
    put_optional(object, "description", profile.description);
    object["chat_id"] = profile.chat_id;
    object["last_seen"] = profile.last_seen;
    return object;
}

ordered_json profiles_json(const std::vector<AgentProfile>& profiles) {
    ordered_json array = ordered_json::array();
    for (const auto& profile : profiles) array.push_back(profile_json(profile));
    return array;
}

// Compact, ill-formed UTF-8 replaced rather than failing.
std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string agent_profiles_json(const std::vector<AgentProfile>& profiles) { return dump(profiles_json(profiles)); }

std::string Conversation::serialize() const {
    ordered_json object = ordered_json::object();
    object["transcript"] = transcript;
    put_optional(object, "newest_seq", newest_seq);
    put_optional(object, "older_cached", older_cached);
    if (messages) {
        ordered_json array = ordered_json::array();
        for (const auto& view : *messages) array.push_back(view_json(view));
        object["messages"] = std::move(array);
    }
    if (!agents.empty()) object["agents"] = profiles_json(agents);
    return dump(object);
}

}  // namespace quorvex::telegram
