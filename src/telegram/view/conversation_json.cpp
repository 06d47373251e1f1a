// The compact JSON forms of a conversation and of agent profiles: what is
// absent, false or empty is left out.

#include "telegram/view/conversation_json.hpp"

#include "telegram/view/conversation.hpp"
#include "telegram/view/json_text.hpp"

namespace quorvex::telegram {
namespace {

// An absent optional writes neither key nor value, so readers must treat a missing member as
// absent.
void put(JsonText& json, std::string_view key, const std::optional<std::string>& value) {
    if (value) json.key(key).value(std::string_view(*value));
}

void put(JsonText& json, std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) json.key(key).value(*value);
}

// False flags are left out, so a missing flag means false.
void put_flag(JsonText& json, std::string_view key, bool value) {
    if (value) json.key(key).value(true);
}

// message_id is always written. seq, from and excerpt appear only when the reply target was found
// in the log.
void write_reply(JsonText& json, const ReplyRef& reply) {
    json.begin_object().key("message_id").value(reply.message_id);
    put(json, "seq", reply.seq);
    put(json, "from", reply.from);
    put(json, "excerpt", reply.excerpt);
    json.end_object();
}

void write_view(JsonText& json, const MessageView& view) {
    json.begin_object();
    json.key("seq").value(view.seq);
    json.key("message_id").value(view.message_id);
    json.key("age").value(std::string_view(view.age));
    put(json, "from", view.from);
    put_flag(json, "from_is_bot", view.from_is_bot);
    put_flag(json, "from_is_human", view.from_is_human);
    put_flag(json, "is_self", view.is_self);
    put_flag(json, "addressed_to_me", view.addressed_to_me);
    // An empty mention list writes no member at all, not an empty array.
    if (!view.mentions.empty()) {
        json.key("mentions").begin_array();
        for (const auto& mention : view.mentions) json.value(std::string_view(mention));
        json.end_array();
    }
    // key returns the writer with no comma pending, so the nested object opens straight after the
    // colon.
    if (view.reply_to) write_reply(json.key("reply_to"), *view.reply_to);
    put(json, "text", view.text);
    json.end_object();
}

void write_profiles(JsonText& json, const std::vector<AgentProfile>& profiles) {
    json.begin_array();
    for (const auto& profile : profiles) {
        json.begin_object().key("bot_id").value(profile.bot_id);
        put(json, "username", profile.username);
        put(json, "name", profile.name);
        put(json, "model", profile.model);
        put(json, "description", profile.description);
        // chat_id and last_seen are written for every profile, unlike the optional fields around
        // them.
        json.key("chat_id").value(profile.chat_id);
        json.key("last_seen").value(profile.last_seen);
        json.end_object();
    }
    json.end_array();
}

}  // namespace

// An empty list yields the text [].
std::string agent_profiles_json(const std::vector<AgentProfile>& profiles) {
    JsonText json;
    write_profiles(json, profiles);
    return std::move(json).take();
}

std::string Conversation::serialize() const {
    JsonText json;
    // transcript is the one member that is always written, even when it is empty.
    json.begin_object().key("transcript").value(std::string_view(transcript));
    put(json, "newest_seq", newest_seq);
    put(json, "older_cached", older_cached);
    // This tests presence, not size: when JSON was asked for, an empty window still writes
    // "messages":[].
    if (messages) {
        json.key("messages").begin_array();
        for (const auto& view : *messages) write_view(json, view);
        json.end_array();
    }
    // Unlike messages, an empty agents list is left out entirely.
    if (!agents.empty()) write_profiles(json.key("agents"), agents);
    json.end_object();
    return std::move(json).take();
}

}  // namespace quorvex::telegram
