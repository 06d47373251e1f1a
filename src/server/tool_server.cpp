#include "server/tool_server.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quote.hpp"
#include "server/call_binding.hpp"
#include "server/catalogue.hpp"
#include "server/texts.hpp"

namespace quorvex::server {

RpcError invalid_params(std::string message) { return RpcError{mcp::invalid_params, std::move(message)}; }
RpcError internal_error(std::string message) { return RpcError{mcp::internal_error, std::move(message)}; }

std::shared_ptr<ToolServer> ToolServer::create(std::shared_ptr<AgentSession> agent,
                                               std::shared_ptr<Registry> registry) {
    return std::make_shared<ToolServer>(std::move(agent), std::move(registry));
}

ToolServer::ToolServer(std::shared_ptr<AgentSession> agent, std::shared_ptr<Registry> registry)
    : agent_(std::move(agent)), registry_(std::move(registry)) {}

mcp::ServerInfo ToolServer::server_info() const {
    return mcp::ServerInfo{"quorvex", QUORVEX_VERSION, "2025-11-25", std::string(SERVER_INSTRUCTIONS)};
}

std::vector<mcp::ToolRecord> ToolServer::list_tools() const {
    auto catalogue = tool_router();
    // By name in byte order, whatever the order of registration.
    std::sort(catalogue.begin(), catalogue.end(),
              [](const ToolEntry& a, const ToolEntry& b) { return a.name < b.name; });
    std::vector<mcp::ToolRecord> tools;
    tools.reserve(catalogue.size());
    for (const auto& entry : catalogue) tools.push_back(entry.record());
    return tools;
}

std::optional<mcp::ToolRecord> ToolServer::find_tool(std::string_view name) const {
    const auto catalogue = tool_router();
    const ToolEntry* found = find_entry(catalogue, name);
    if (!found) return std::nullopt;
    return found->record();
}

boost::asio::awaitable<ToolResult> ToolServer::call_tool(std::string name, std::optional<nlohmann::json> arguments,
                                                         CallContext context) {
    const auto catalogue = tool_router();
    const ToolEntry* found = find_entry(catalogue, name);
    if (!found) co_return invalid_params("tool not found");
    // The body holds its own handle: the session may drop the server while a call still runs.
    std::shared_ptr<const ToolServer> self = shared_from_this();
    nlohmann::json given = std::move(arguments).value_or(nlohmann::json::object());
    auto result = co_await found->route(std::move(self), std::move(given), std::move(context));
    co_return result;
}

CallResult<std::shared_ptr<AgentSession>> ToolServer::resolve_agent(const CallContext& context) const {
    if (agent_) return agent_;
    if (!registry_) return internal_error("server has no agents configured");
    std::optional<std::string> named;
    if (const auto query = context.query()) named = agent_from_query(*query);
    if (named) {
        if (auto session = registry_->get(*named)) return session;
        return invalid_params(
            fmt::format("unknown agent {}. {}", quorvex::quoted(*named), registry_->no_agent_selected_message()));
    }
    if (auto session = registry_->primary()) return session;
    return invalid_params(registry_->no_agent_selected_message());
}

CallResult<std::int64_t> resolve_chat(const AgentSession& session, std::optional<std::int64_t> chat_id) {
    if (chat_id) return *chat_id;
    auto chat = session.hub()->default_chat();
    if (!chat) return invalid_params(chat.error().text());
    return *chat;
}

CallResult<std::optional<std::int64_t>> resolve_reply_target(const AgentSession& session, std::int64_t chat,
                                                             std::optional<std::uint64_t> seq,
                                                             std::optional<std::int64_t> message_id) {
    if (!seq) return message_id;
    const auto ref = session.hub()->message_id_for_seq(*seq);
    if (!ref)
        return invalid_params(fmt::format(
            "no message #{} in the conversation log — check the #seq handles in get_conversation, which is also "
            "where anything older than the cache is already gone",
            *seq));
    if (ref->chat_id != chat)
        return invalid_params(fmt::format(
            "message #{} is in chat {}, not in chat {}, and a message can only be answered or reacted to in its own "
            "chat. Pass chat_id {} to act on #{}, or pick a #seq of chat {} from get_conversation.",
            *seq, ref->chat_id, chat, ref->chat_id, *seq, chat));
    return std::optional<std::int64_t>{ref->message_id};
}

}  // namespace quorvex::server
