// whoami, list_agents, list_chats and get_chat: who the agent is and what the hub knows.

#include <nlohmann/json.hpp>

#include "server/tool_server.hpp"
#include "telegram/view/conversation_json.hpp"

namespace quorvex::server {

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

boost::asio::awaitable<ToolResult> ToolServer::whoami(CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto me = co_await (*session)->get_me();
    if (!me) co_return internal_error(me.error().text());
    co_return whoami_json(*me);
}

boost::asio::awaitable<ToolResult> ToolServer::list_agents(CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    co_return telegram::agent_profiles_json((*session)->hub()->profiles());
}

boost::asio::awaitable<ToolResult> ToolServer::list_chats(CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    co_return telegram::serialize_chat_list((*session)->hub()->chats());
}

boost::asio::awaitable<ToolResult> ToolServer::get_chat(GetChatRequest request, CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto chat = co_await (*session)->fetch_chat(request.chat_id);
    if (!chat) co_return internal_error(chat.error().text());
    co_return chat->serialize();
}

}  // namespace quorvex::server
