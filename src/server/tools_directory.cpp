// whoami, list_agents, list_chats and get_chat: who the agent is and what the hub knows.

#include <nlohmann/json.hpp>

#include "server/tools.hpp"
#include "telegram/view/conversation_json.hpp"

namespace quorvex::server::tools {

namespace {

// Compact JSON; an empty text should writing fail (ill-formed UTF-8).
std::string compact_or_empty(const nlohmann::ordered_json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

// The whoami object: id, username (null without one), first_name; is_bot left out.
std::string whoami_json(const telegram::RawUser& me) {
    nlohmann::ordered_json object;
    object["id"] = me.id;
    object["username"] = me.username ? nlohmann::ordered_json(*me.username) : nlohmann::ordered_json(nullptr);
    object["first_name"] = me.first_name;
    return compact_or_empty(object);
}

}  // namespace

ToolTask whoami(AgentCall call) {
    auto me = co_await call.agent->get_me();
    if (!me) co_return std::move(me).error();
    co_return whoami_json(*me);
}

ToolTask list_agents(AgentCall call) { co_return telegram::agent_profiles_json(call.agent->hub()->profiles().all()); }

ToolTask list_chats(AgentCall call) { co_return telegram::serialize_chat_list(call.agent->hub()->chats().all()); }

ToolTask get_chat(AgentCall call, GetChatRequest request) {
    auto chat = co_await call.agent->fetch_chat(request.chat_id);
    if (!chat) co_return std::move(chat).error();
    co_return chat->serialize();
}

}  // namespace quorvex::server::tools
