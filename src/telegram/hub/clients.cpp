/*
 * Each wrapper takes the lock of one Hub field for a single client-table or idle-state step, so
 * neither caller ever holds both locks.
 */
#include "telegram/hub/clients.hpp"

namespace quorvex::telegram {

void touch_client(Hub& hub, std::uint32_t id, std::chrono::steady_clock::time_point now) {
    hub.clients().with([&](ClientTable& clients) { clients.touch(id, now); });
}

void forget_client(Hub& hub, std::uint32_t id) {
    hub.clients().with([&](ClientTable& clients) { clients.forget(id); });
}

void expire_clients(Hub& hub, std::chrono::steady_clock::time_point now) {
    hub.clients().with([&](ClientTable& clients) { clients.expire(now, hub_link::CLIENT_EXPIRY); });
}

void set_idle_since(Hub& hub, std::optional<std::chrono::steady_clock::time_point> since) {
    hub.idle().with([&](std::optional<IdleState>& idle) {
        // While idle shutdown is off the optional is empty, so the given start is dropped instead
        // of creating idle state.
        if (idle) idle->idle_since = since;
    });
}

}  // namespace quorvex::telegram
