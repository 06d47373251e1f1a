#pragma once
// The interface a tool server plugs into the MCP layer: what initialize
// answers, the tool catalogue and the tool call itself. Everything else of
// MCP (framing, handshake, versions, ping, cancellation, the defaults for
// every other method) is the layer's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "errors/result.hpp"
#include "http/hangup.hpp"
#include "mcp/rpc_error.hpp"

namespace quorvex::mcp {

// What initialize answers with, beside the protocol version that negotiation with the client settles.
struct ServerInfo {
    std::string name;
    std::string version;
    std::optional<std::string> instructions;
};

// One tool as tools/list publishes it.
struct ToolRecord {
    std::string name;
    std::string description;
    nlohmann::json input_schema;  // a JSON object
};

// The HTTP request that carried a call.
struct HttpRequestInfo {
    std::string target;  // the URI as sent (path and query)
};

// Details of the transport request that carried a call: the HTTP request over
// Streamable HTTP, nothing over stdio. The request is shared, not copied: a
// call's context is passed on at every step of its dispatch.
struct CallContext {
    CallContext() = default;
    explicit CallContext(HttpRequestInfo request, std::shared_ptr<http::Hangup> client_hangup = {})
        : http(std::make_shared<const HttpRequestInfo>(std::move(request))), hangup(std::move(client_hangup)) {}

    std::shared_ptr<const HttpRequestInfo> http;
    // Raised when the client that sent the request has gone; none when the
    // transport cannot tell. The call is then cancelled like any other.
    std::shared_ptr<http::Hangup> hangup;

    // The text after the first '?' of the request URI (possibly empty); none
    // when the URI has no '?' or the call did not come over HTTP.
    std::optional<std::string> query() const {
        if (!http) return std::nullopt;
        const auto mark = http->target.find('?');
        if (mark == std::string::npos) return std::nullopt;
        return http->target.substr(mark + 1);
    }
};

// A tool's answer: one text on success, or the JSON-RPC error of the call.
using ToolResult = Result<std::string, RpcError>;

// Serves one MCP session. Calls of a session run at the same time, each as a
// coroutine of its own (over HTTP on the executor of the request that carried
// it, so possibly on several threads at once). A call is cancelled through
// its coroutine's cancellation slot (terminal cancellation: a client's
// notifications/cancelled, the end of the session); its next wait then fails
// with operation_aborted, and the body must release what it holds on every exit.
class ToolHandler {
public:
    virtual ~ToolHandler() = default;

    virtual ServerInfo server_info() const = 0;

    // The tools, in the order tools/list answers them (one page).
    virtual std::vector<ToolRecord> list_tools() const = 0;

    // tools/call. `arguments` is a JSON object or absent (arguments of another
    // type are refused by the layer with -32602 before this is called).
    virtual boost::asio::awaitable<ToolResult> call_tool(std::string name, std::optional<nlohmann::json> arguments,
                                                         CallContext context) = 0;
};

// Builds the handler of each new session of a Streamable HTTP endpoint.
using HandlerFactory = std::function<Result<std::shared_ptr<ToolHandler>>()>;

}  // namespace quorvex::mcp
