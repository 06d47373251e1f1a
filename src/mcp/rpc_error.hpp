#pragma once
// The JSON-RPC error object and the standard codes: what every failed call,
// whatever its layer, becomes on the wire.

#include <cstdint>
#include <string>

namespace quorvex::mcp {

// A JSON-RPC error object: a code and a message, never a data member.
struct RpcError {
    std::int32_t code = 0;
    std::string message;

    friend bool operator==(const RpcError&, const RpcError&) = default;
};

// Standard JSON-RPC error codes.
inline constexpr std::int32_t PARSE_ERROR = -32700;
inline constexpr std::int32_t INVALID_REQUEST = -32600;
inline constexpr std::int32_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t INTERNAL_ERROR = -32603;

// Codes from the server-defined range that the HTTP transport answers with.
// A request refused before any session sees it (wrong method, headers, origin, a full table).
inline constexpr std::int32_t SERVER_ERROR = -32000;
// A session id that names no live session.
inline constexpr std::int32_t SESSION_NOT_FOUND = -32001;

}  // namespace quorvex::mcp
