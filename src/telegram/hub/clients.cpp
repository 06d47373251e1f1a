#include "telegram/hub/clients.hpp"

#include <iterator>

namespace quorvex::telegram {

void touch_client(Hub& hub, std::uint32_t id, std::chrono::steady_clock::time_point now) {
    hub.clients().with([&](ClientTable& clients) { clients.insert_or_assign(id, now); });
}

void forget_client(Hub& hub, std::uint32_t id) {
    hub.clients().with([&](ClientTable& clients) { clients.erase(id); });
}

void expire_clients(Hub& hub, std::chrono::steady_clock::time_point now) {
    hub.clients().with([&](ClientTable& clients) {
        std::erase_if(clients, [&](const auto& entry) {
            // Whole seconds, truncated: an entry 59.9 s old is not yet expired.
            return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= CLIENT_EXPIRY;
        });
    });
}

void set_idle_since(Hub& hub, std::optional<std::chrono::steady_clock::time_point> since) {
    hub.idle().with([&](std::optional<IdleState>& idle) {
        if (idle) idle->idle_since = since;
    });
}

}  // namespace quorvex::telegram
