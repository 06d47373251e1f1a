#pragma once
// The protocol revisions this layer speaks, and what differs between them.

#include <array>
#include <string_view>

namespace quorvex::mcp {

inline constexpr std::string_view latest_protocol_version = "2025-11-25";
inline constexpr std::array<std::string_view, 4> supported_protocol_versions{"2024-11-05", "2025-03-26",
                                                                              "2025-06-18", "2025-11-25"};

inline bool is_supported_version(std::string_view version) {
    for (const auto v : supported_protocol_versions)
        if (v == version) return true;
    return false;
}

// The version a server answers to a client's requested one.
inline std::string_view negotiate_version(std::string_view requested) {
    return is_supported_version(requested) ? requested : latest_protocol_version;
}

// JSON-RPC batches were part of the protocol only in these two revisions.
inline bool batches_allowed(std::string_view version) { return version == "2024-11-05" || version == "2025-03-26"; }

}  // namespace quorvex::mcp
