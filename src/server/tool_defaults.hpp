#pragma once
// What a tool argument left out means, and the caps on those given: one value for
// the tool that applies it and for the description that tells the agents.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvex::server {

inline constexpr std::uint64_t WAIT_DEFAULT_SECS = 60;
inline constexpr std::uint64_t WAIT_MAX_SECS = 120;
inline constexpr std::uint32_t CONVERSATION_DEFAULT_LIMIT = 50;
inline constexpr std::uint32_t SEARCH_DEFAULT_LIMIT = 30;

// How long wait_for_reply waits for the timeout_secs it was given, if any.
inline std::uint64_t wait_seconds(std::optional<std::uint64_t> timeout_secs) {
    return std::min(timeout_secs.value_or(WAIT_DEFAULT_SECS), WAIT_MAX_SECS);
}

}  // namespace quorvex::server
