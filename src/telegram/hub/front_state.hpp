#pragma once
// The hub front's two fields: the table of bridge clients and the idle state.
// Only the HTTP front and the idle watcher read and write them (clients.hpp);
// each has a lock of its own.

#include <chrono>
#include <cstdint>
#include <optional>

#include "telegram/hub/client_table.hpp"
#include "telegram/hub/guarded.hpp"

namespace quorvex::telegram {

// An idle limit in whole seconds: unsigned, as --idle-shutdown takes it.
using IdleLimit = std::chrono::duration<std::uint64_t>;

// The hub front's idle state; absent while idle shutdown is off.
struct IdleState {
    std::optional<std::chrono::steady_clock::time_point> idle_since;  // start of the period without clients
    IdleLimit idle_after{0};                                          // the idle limit
};

struct FrontState {
    Guarded<ClientTable> clients;
    Guarded<std::optional<IdleState>> idle;
};

}  // namespace quorvex::telegram
