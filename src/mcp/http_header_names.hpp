#pragma once
// The header names of MCP's Streamable HTTP transport, which the server reads and
// writes and the client sends back: one spelling for both ends.

#include <string_view>

namespace quorvex::mcp {

inline constexpr std::string_view session_id_header = "Mcp-Session-Id";
inline constexpr std::string_view protocol_version_header = "MCP-Protocol-Version";

}  // namespace quorvex::mcp
