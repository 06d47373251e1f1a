#pragma once
// The protocol revisions this layer speaks, and what differs between them.

#include <array>
#include <string_view>

namespace quorvex::mcp {

// Every revision, oldest first, with whether it has JSON-RPC batches.
struct ProtocolRevision {
    std::string_view version;
    bool batches;
};
inline constexpr std::array<ProtocolRevision, 4> PROTOCOL_REVISIONS{{
    {"2024-11-05", true},
    {"2025-03-26", true},
    {"2025-06-18", false},
    {"2025-11-25", false},
}};

inline constexpr std::string_view LATEST_PROTOCOL_VERSION = PROTOCOL_REVISIONS.back().version;

inline const ProtocolRevision* find_revision(std::string_view version) {
    for (const auto& revision : PROTOCOL_REVISIONS)
        if (revision.version == version) return &revision;
    return nullptr;
}

inline bool is_supported_version(std::string_view version) { return find_revision(version) != nullptr; }

// The version a server answers to a client's requested one.
inline std::string_view negotiate_version(std::string_view requested) {
    return is_supported_version(requested) ? requested : LATEST_PROTOCOL_VERSION;
}

inline bool batches_allowed(std::string_view version) {
    const auto* revision = find_revision(version);
    return revision && revision->batches;
}

}  // namespace quorvex::mcp
