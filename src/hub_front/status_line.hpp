#pragma once
// The hub's status line, served at /health and read back by a bridge's probe
// and the doctor: "quorvex VERSION agents=[a, b] clients=N idle_after=S|- idle_for=S|-".
// Written and read here only, so the two sides cannot drift apart.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub_front/front_state.hpp"

namespace quorvex::hub_front {

// What a status line says.
struct HubStatus {
    std::string version;  // "unknown" when the line has none
    std::optional<std::uint64_t> clients, idle_after_secs, idle_for_secs;
    friend bool operator==(const HubStatus&, const HubStatus&) = default;
};

// "quorvex 0.5.0 agents=[a, b] clients=N idle_after=S idle_for=T\n"; the idle
// fields read "-" without an idle limit, and idle_for "-" outside an idle period.
std::string status_line(const std::vector<std::string>& agents, std::size_t clients,
                        const std::optional<IdleState>& idle, std::chrono::steady_clock::time_point now);

// Absent when `text` is not a status line of this program.
std::optional<HubStatus> parse_status_line(std::string_view text);

}  // namespace quorvex::hub_front
