#pragma once
// The hub's own routes: the status line at /health, and the bridges'
// heartbeats and disconnects that keep the client table. Each handler holds
// shared handles only and never fails.

#include <memory>

#include "http/router.hpp"
#include "hub_front/front_state.hpp"
#include "registry/registry.hpp"

namespace quorvex::hub_front {

// GET /health (HEAD alike, without the body): 200, text/plain, the status line.
http::Handler health_handler(std::shared_ptr<Registry> registry, std::shared_ptr<FrontState> front);
// POST /clients/{id}/heartbeat: touches the client; 200, empty body.
http::Handler heartbeat_handler(std::shared_ptr<FrontState> front);
// DELETE /clients/{id}: forgets the client, known or not; 200, empty body.
http::Handler disconnect_handler(std::shared_ptr<FrontState> front);

}  // namespace quorvex::hub_front
