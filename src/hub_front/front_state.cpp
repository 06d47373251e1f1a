/*
 * Thin wrappers that each run one ClientTable or idle-state call under the guard of its own
 * FrontState field, so callers never handle the locks themselves.
 */
#include "hub_front/front_state.hpp"

#include "hub_link/protocol.hpp"

namespace quorvex::hub_front {

void touch_client(FrontState& front, std::uint32_t id, std::chrono::steady_clock::time_point now) {
    front.clients.with([&](ClientTable& clients) { clients.touch(id, now); });
}

void forget_client(FrontState& front, std::uint32_t id) {
    front.clients.with([&](ClientTable& clients) { clients.forget(id); });
}

void expire_clients(FrontState& front, std::chrono::steady_clock::time_point now) {
    // The limit is always the protocol's CLIENT_EXPIRY; callers choose only the time.
    front.clients.with([&](ClientTable& clients) { clients.expire(now, hub_link::CLIENT_EXPIRY); });
}

void set_idle_since(FrontState& front, std::optional<std::chrono::steady_clock::time_point> since) {
    front.idle.with([&](std::optional<IdleState>& idle) {
        // While idle shutdown is off the optional is empty, and the new start is dropped.
        if (idle) idle->idle_since = since;
    });
}

}  // namespace quorvex::hub_front
