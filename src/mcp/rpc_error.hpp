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

}  // namespace quorvex::mcp
