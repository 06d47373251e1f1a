#pragma once
// The hub front's table of bridge clients and its idle state, two fields of
// Hub that only the HTTP front and the idle watcher use. Each operation takes
// the one lock of its field for one step; none waits or fails.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "hub_link/protocol.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex::telegram {

// Records a heartbeat of `id` at `now`, adding the entry when it is new (and
// the table has room, see ClientTable::touch).
void touch_client(Hub& hub, std::uint32_t id,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Removes the entry of `id`; nothing happens when there is none.
void forget_client(Hub& hub, std::uint32_t id);
// Removes every entry whose age in whole seconds is hub_link::CLIENT_EXPIRY or more (59.9 s stays).
void expire_clients(Hub& hub, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Sets the start of the idle period (or clears it); does nothing while idle shutdown is off.
void set_idle_since(Hub& hub, std::optional<std::chrono::steady_clock::time_point> since);

}  // namespace quorvex::telegram
