#pragma once
// The hub's own routes: the status line at /health, and the bridges'
// heartbeats and disconnects that keep the client table. Each handler holds
// shared handles only and never fails.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/router.hpp"
#include "registry/registry.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex::http {

// "quorvex 0.5.0 agents=[a, b] clients=N idle_after=S idle_for=T\n"; the idle
// fields read "-" without an idle limit, and idle_for "-" outside an idle period.
std::string health_line(const std::vector<std::string>& agents, std::size_t clients,
                        const std::optional<telegram::IdleState>& idle, std::chrono::steady_clock::time_point now);

// GET /health (HEAD alike, without the body): 200, text/plain, the status line.
Handler health_handler(std::shared_ptr<Registry> registry, std::shared_ptr<telegram::Hub> hub);
// POST /clients/{id}/heartbeat: touches the client; 200, empty body.
Handler heartbeat_handler(std::shared_ptr<telegram::Hub> hub);
// DELETE /clients/{id}: forgets the client, known or not; 200, empty body.
Handler disconnect_handler(std::shared_ptr<telegram::Hub> hub);

}  // namespace quorvex::http
