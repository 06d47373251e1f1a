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
inline constexpr std::int32_t parse_error = -32700;
inline constexpr std::int32_t invalid_request = -32600;
inline constexpr std::int32_t method_not_found = -32601;
inline constexpr std::int32_t invalid_params = -32602;
inline constexpr std::int32_t internal_error = -32603;

// Codes from the server-defined range that the HTTP transport answers with.
// A request refused before any session sees it (wrong method, headers, origin, a full table).
inline constexpr std::int32_t server_error = -32000;
// A session id that names no live session.
inline constexpr std::int32_t session_not_found = -32001;

}  // namespace quorvex::mcp
