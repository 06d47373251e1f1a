#pragma once
// The hub front's state: the table of bridge clients and the idle state. Hub
// mode makes one and hands it to the HTTP front, which keeps the table by the
// bridges' heartbeats and shows both at /health, and to the idle watcher,
// which expires clients and marks the idle period. Each field has a lock of
// its own; each operation takes it for one step and neither waits nor fails.

#include <chrono>
#include <cstdint>
#include <optional>

#include "hub_front/client_table.hpp"
#include "telegram/hub/guarded.hpp"

namespace quorvex::hub_front {

// An idle limit in whole seconds: unsigned, as --idle-shutdown takes it.
using IdleLimit = std::chrono::duration<std::uint64_t>;

// The idle state; absent while idle shutdown is off.
struct IdleState {
    std::optional<std::chrono::steady_clock::time_point> idle_since;  // start of the period without clients
    IdleLimit idle_after{0};                                          // the idle limit
};

struct FrontState {
    telegram::Guarded<ClientTable> clients;
    telegram::Guarded<std::optional<IdleState>> idle;
};

// Records a heartbeat of `id` at `now`, adding the entry when it is new (and
// the table has room, see ClientTable::touch).
void touch_client(FrontState& front, std::uint32_t id,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Removes the entry of `id`; nothing happens when there is none.
void forget_client(FrontState& front, std::uint32_t id);
// Removes every entry whose age in whole seconds is hub_link::CLIENT_EXPIRY or more (59.9 s stays).
void expire_clients(FrontState& front, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Sets the start of the idle period (or clears it); does nothing while idle shutdown is off.
void set_idle_since(FrontState& front, std::optional<std::chrono::steady_clock::time_point> since);

}  // namespace quorvex::hub_front
