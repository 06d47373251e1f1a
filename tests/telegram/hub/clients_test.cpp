/*
 * Tests the hub's client table and idle state through free functions on a Hub. touch_client
 * records the latest heartbeat per client id, forget_client drops one id, and expire_clients
 * removes entries 60 s old or more. set_idle_since writes into an optional idle state. Each result
 * is read back as a copy through the hub's `with` accessors.
 */
#include "telegram/hub/clients.hpp"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

namespace quorvex::telegram {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns a copy of the table, so the assertions run on a snapshot taken through the accessor.
ClientTable table_of(Hub& hub) { return hub.clients().with([](const ClientTable& table) { return table; }); }
std::optional<IdleState> idle_of(Hub& hub) {
    return hub.idle().with([](const std::optional<IdleState>& idle) { return idle; });
}

TEST(HubClients, TouchAndForget) {
    Hub hub;
    const auto t0 = Clock::now();
    touch_client(hub, 7, t0);
    // This is the largest 32-bit id, so the top edge of the id range is kept as an ordinary entry.
    touch_client(hub, 4294967295u, t0 + 1s);
    touch_client(hub, 7, t0 + 2s);  // renewed, still one entry
    EXPECT_EQ(table_of(hub), (ClientTable{{7, t0 + 2s}, {4294967295u, t0 + 1s}}));
    forget_client(hub, 12345);  // never seen: nothing happens
    forget_client(hub, 7);
    EXPECT_EQ(table_of(hub), (ClientTable{{4294967295u, t0 + 1s}}));
    // Forgetting an id that is already gone leaves the table unchanged.
    forget_client(hub, 7);
    EXPECT_EQ(table_of(hub).size(), 1u);
}

TEST(HubClients, ExpiryCountsWholeSeconds) {
    Hub hub;
    const auto now = Clock::now();
    struct Case {
        std::uint32_t id;
        Clock::duration age;
        bool stays;
    } cases[] = {
        {1, 0s, true},
        {2, 59s, true},
        {3, 59'900ms, true},
        {4, 60s, false},
        {5, 60'001ms, false},
        {6, 3600s, false},
        {7, -5s, true},  // a heartbeat newer than the check
    };
    // Subtracting the age puts each heartbeat in the past, and the -5 s case lands 5 s after
    // `now`. A heartbeat 59.9 s old stays, while one 60 s old goes.
    for (const auto& c : cases) touch_client(hub, c.id, now - c.age);
    expire_clients(hub, now);
    const auto left = table_of(hub);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(left.contains(c.id), c.stays);
    }
}

TEST(HubClients, IdleSinceNeedsAnIdleState) {
    Hub hub;
    const auto t = Clock::now();
    set_idle_since(hub, t);  // idle shutdown off: stays absent
    EXPECT_FALSE(idle_of(hub).has_value());
    // Turns idle tracking on by writing through the mutable accessor, with a count of 600 for
    // idle_after.
    hub.idle().with([](std::optional<IdleState>& idle) {
        idle = IdleState{};
        idle->idle_after = decltype(idle->idle_after){600};
    });
    set_idle_since(hub, t);
    ASSERT_TRUE(idle_of(hub).has_value());
    EXPECT_EQ(idle_of(hub)->idle_since, t);
    EXPECT_EQ(idle_of(hub)->idle_after.count(), 600u);
    // Clearing changes only idle_since; idle_after keeps its 600.
    set_idle_since(hub, std::nullopt);
    EXPECT_EQ(idle_of(hub)->idle_since, std::nullopt);
    EXPECT_EQ(idle_of(hub)->idle_after.count(), 600u);
}

}  // namespace
}  // namespace quorvex::telegram
