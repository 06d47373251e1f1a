#pragma once
// The header names of MCP's Streamable HTTP transport, which the server reads and
// writes and the client sends back: one spelling for both ends.

#include <string_view>

namespace quorvex::mcp {

inline constexpr std::string_view SESSION_ID_HEADER = "Mcp-Session-Id";
inline constexpr std::string_view PROTOCOL_VERSION_HEADER = "MCP-Protocol-Version";

}  // namespace quorvex::mcp
