#pragma once
// The value that serves one MCP session: the eleven tools and the route every
// call takes to one of them.
//
//   auto server = server::ToolServer::create(session, nullptr);   // stdio, /mcp/<name>
//   auto routed = server::ToolServer::create(nullptr, registry);  // /mcp?agent=<name>
//
// The route, in this order: find the tool by its exact name; read its request
// from the arguments (a tool without one ignores them); bind the call to its
// agent (a fixed one, or one chosen per request through the registry) and,
// for the tools that act in one chat, to that chat and then to the message
// the request names; run the tool's body (server/tools.hpp) with the bound
// call. A failure of any step is answered through rpc_error.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "errors/error.hpp"
#include "errors/result.hpp"
#include "mcp/tool_handler.hpp"
#include "registry/registry.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::server {

using mcp::CallContext;
using mcp::RpcError;
using mcp::ToolResult;
using telegram::AgentSession;

class ToolServer final : public mcp::ToolHandler, public std::enable_shared_from_this<ToolServer> {
public:
    // With `agent` set every call runs as that agent and `registry` is not consulted.
    static std::shared_ptr<ToolServer> create(std::shared_ptr<AgentSession> agent, std::shared_ptr<Registry> registry);

    mcp::ServerInfo server_info() const override;
    std::vector<mcp::ToolRecord> list_tools() const override;
    boost::asio::awaitable<ToolResult> call_tool(std::string name, std::optional<nlohmann::json> arguments,
                                                 CallContext context) override;

    // The agent of this call: the fixed one; else the query's `agent` through the
    // registry (no fall-back when it names none); else the registry's primary.
    Result<std::shared_ptr<AgentSession>> resolve_agent(const CallContext& context) const;

    ToolServer(std::shared_ptr<AgentSession> agent, std::shared_ptr<Registry> registry);

private:
    const std::shared_ptr<AgentSession> agent_;
    const std::shared_ptr<Registry> registry_;
};

// The value of the first `agent=` piece of the query with a non-empty value,
// exactly as written: not percent-decoded, not trimmed, "+" left alone.
std::optional<std::string> agent_from_query(std::string_view query);

// The JSON-RPC error a failed call is answered with: the failure's outermost
// text, as invalid params when the request itself is at fault (bad_request in
// server/tools.hpp), as an internal error otherwise.
RpcError rpc_error(const Error& error);

}  // namespace quorvex::server
