#pragma once
// The value that serves one MCP session: the eleven tools, each call bound to
// its agent (a fixed one, or one chosen per request through the registry) and,
// for the tools that take an optional chat_id, to one chat.
//
//   auto server = server::ToolServer::create(session, nullptr);   // stdio, /mcp/<name>
//   auto routed = server::ToolServer::create(nullptr, registry);  // /mcp?agent=<name>
//
// Checks of a call run in this order: tool name, arguments, agent, chat, then
// the tool's own steps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/tool_handler.hpp"
#include "registry/registry.hpp"
#include "result.hpp"
#include "server/requests.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::server {

using mcp::CallContext;
using mcp::RpcError;
using mcp::ToolResult;
using telegram::AgentSession;

template <class T>
using CallResult = Result<T, RpcError>;

class ToolServer final : public mcp::ToolHandler, public std::enable_shared_from_this<ToolServer> {
public:
    // With `agent` set every call runs as that agent and `registry` is not consulted.
    static std::shared_ptr<ToolServer> create(std::shared_ptr<AgentSession> agent, std::shared_ptr<Registry> registry);

    mcp::ServerInfo server_info() const override;
    std::vector<mcp::ToolRecord> list_tools() const override;
    std::optional<mcp::ToolRecord> find_tool(std::string_view name) const override;
    boost::asio::awaitable<ToolResult> call_tool(std::string name, std::optional<nlohmann::json> arguments,
                                                 CallContext context) override;

    // The agent of this call: the fixed one; else the query's `agent` through the
    // registry (no fall-back when it names none); else the registry's primary.
    CallResult<std::shared_ptr<AgentSession>> resolve_agent(const CallContext& context) const;

    // The tool bodies, as the catalogue routes to them.
    boost::asio::awaitable<ToolResult> whoami(CallContext context) const;
    boost::asio::awaitable<ToolResult> list_agents(CallContext context) const;
    boost::asio::awaitable<ToolResult> list_chats(CallContext context) const;
    boost::asio::awaitable<ToolResult> get_chat(GetChatRequest request, CallContext context) const;
    boost::asio::awaitable<ToolResult> get_conversation(GetConversationRequest request, CallContext context) const;
    boost::asio::awaitable<ToolResult> search_messages(SearchMessagesRequest request, CallContext context) const;
    boost::asio::awaitable<ToolResult> wait_for_reply(WaitForReplyRequest request, CallContext context) const;
    boost::asio::awaitable<ToolResult> send_message(SendMessageRequest request, CallContext context) const;
    boost::asio::awaitable<ToolResult> mention(MentionRequest request, CallContext context) const;
    boost::asio::awaitable<ToolResult> announce(AnnounceRequest request, CallContext context) const;
    boost::asio::awaitable<ToolResult> react(ReactRequest request, CallContext context) const;

    ToolServer(std::shared_ptr<AgentSession> agent, std::shared_ptr<Registry> registry);

private:
    const std::shared_ptr<AgentSession> agent_;
    const std::shared_ptr<Registry> registry_;
};

// A given chat id unchanged; otherwise the hub's only known chat.
CallResult<std::int64_t> resolve_chat(const AgentSession& session, std::optional<std::int64_t> chat_id);

// The message id a #seq (preferred) or a raw message id names in `chat`. A
// seq of a message in another chat is refused: message ids are per chat.
CallResult<std::optional<std::int64_t>> resolve_reply_target(const AgentSession& session, std::int64_t chat,
                                                             std::optional<std::uint64_t> seq,
                                                             std::optional<std::int64_t> message_id);

RpcError invalid_params(std::string message);
RpcError internal_error(std::string message);

}  // namespace quorvex::server
