#include "hub_front/front_state.hpp"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

namespace quorvex::hub_front {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::map<std::uint32_t, Clock::time_point> table_of(FrontState& front) {
    return front.clients.with([](const ClientTable& table) {
        std::map<std::uint32_t, Clock::time_point> entries;
        for (const auto& [id, seen] : table) entries.emplace(id, seen);
        return entries;
    });
}
std::size_t count_of(FrontState& front) {
    return front.clients.with([](const ClientTable& table) { return table.size(); });
}
std::optional<IdleState> idle_of(FrontState& front) {
    return front.idle.with([](const std::optional<IdleState>& idle) { return idle; });
}

TEST(HubClients, TouchAndForget) {
    FrontState front;
    const auto t0 = Clock::now();
    touch_client(front, 7, t0);
    touch_client(front, 4294967295u, t0 + 1s);
    touch_client(front, 7, t0 + 2s);  // renewed, still one entry
    EXPECT_EQ(table_of(front), (std::map<std::uint32_t, Clock::time_point>{{7, t0 + 2s}, {4294967295u, t0 + 1s}}));
    forget_client(front, 12345);  // never seen: nothing happens
    forget_client(front, 7);
    EXPECT_EQ(table_of(front), (std::map<std::uint32_t, Clock::time_point>{{4294967295u, t0 + 1s}}));
    forget_client(front, 7);
    EXPECT_EQ(table_of(front).size(), 1u);
}

TEST(HubClients, ExpiryCountsWholeSeconds) {
    FrontState front;
    const auto now = Clock::now();
    struct Case {
        std::uint32_t id;
        Clock::duration age;
        bool stays;
    } cases[] = {
        {1, 0s, true},        {2, 59s, true},    {3, 59'900ms, true}, {4, 60s, false},
        {5, 60'001ms, false}, {6, 3600s, false}, {7, -5s, true},  // a heartbeat newer than the check
    };
    for (const auto& c : cases) touch_client(front, c.id, now - c.age);
    expire_clients(front, now);
    const auto left = table_of(front);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(left.contains(c.id), c.stays);
    }
}

// Past the cap a new id takes the place of the least recently seen entry, but
// only of one that has missed its heartbeat.
TEST(HubClients, PastTheCapTheLeastRecentlySeenStaleEntryGoes) {
    FrontState front;
    const auto t0 = Clock::now();
    for (std::uint32_t id = 1; id <= MAX_CLIENTS; ++id) touch_client(front, id, t0);
    touch_client(front, 1, t0 + 40s);  // renewed: now the most recently seen
    touch_client(front, 900'001, t0 + 41s);
    auto table = table_of(front);
    EXPECT_EQ(table.size(), MAX_CLIENTS);
    EXPECT_TRUE(table.contains(1));
    EXPECT_FALSE(table.contains(2));  // the least recently seen
    EXPECT_TRUE(table.contains(3));
    EXPECT_EQ(table.at(900'001), t0 + 41s);

    forget_client(front, 3);  // room again: nothing else goes
    touch_client(front, 900'002, t0 + 42s);
    table = table_of(front);
    EXPECT_EQ(table.size(), MAX_CLIENTS);
    EXPECT_TRUE(table.contains(4));

    // Full of entries seen within the grace: a new id is not recorded.
    FrontState live;
    for (std::uint32_t id = 1; id <= MAX_CLIENTS; ++id) touch_client(live, id, t0 + hub_link::HEARTBEAT_GRACE - 1s);
    touch_client(live, 900'003, t0 + hub_link::HEARTBEAT_GRACE - 1s + hub_link::HEARTBEAT_GRACE - 1ms);
    EXPECT_EQ(count_of(live), MAX_CLIENTS);
    EXPECT_FALSE(table_of(live).contains(900'003));
    EXPECT_TRUE(table_of(live).contains(1));
}

// A flood of made-up ids, a thousand a second for two minutes, while one bridge
// keeps its heartbeat: the table never passes its cap, the bridge is never
// pushed out, and once the flood stops and the rest expire it is all that counts.
TEST(HubClients, AFloodOfMadeUpIdsNeverPushesOutAHeartbeatingBridge) {
    FrontState front;
    const auto t0 = Clock::now();
    constexpr std::uint32_t bridge = 4242;
    constexpr auto bridge_every = hub_link::HEARTBEAT_GAP;  // the slowest a live bridge gets
    auto next_heartbeat = t0;
    std::uint32_t made_up = 1'000'000;
    for (auto t = t0; t < t0 + 120s; t += 1ms) {
        if (t >= next_heartbeat) {
            touch_client(front, bridge, t);
            next_heartbeat = t + bridge_every;
        }
        touch_client(front, made_up++, t);
        if ((t - t0) % 10s == 0s) {
            expire_clients(front, t);
            ASSERT_TRUE(table_of(front).contains(bridge)) << "at " << (t - t0) / 1ms << " ms";
        }
    }
    EXPECT_LE(count_of(front), MAX_CLIENTS);
    EXPECT_TRUE(table_of(front).contains(bridge));
    touch_client(front, bridge, t0 + 130s);
    expire_clients(front, t0 + 180s);
    EXPECT_EQ(table_of(front), (std::map<std::uint32_t, Clock::time_point>{{bridge, t0 + 130s}}));
}

TEST(HubClients, IdleSinceNeedsAnIdleState) {
    FrontState front;
    const auto t = Clock::now();
    set_idle_since(front, t);  // idle shutdown off: stays absent
    EXPECT_FALSE(idle_of(front).has_value());
    front.idle.with([](std::optional<IdleState>& idle) {
        idle = IdleState{};
        idle->idle_after = decltype(idle->idle_after){600};
    });
    set_idle_since(front, t);
    ASSERT_TRUE(idle_of(front).has_value());
    EXPECT_EQ(idle_of(front)->idle_since, t);
    EXPECT_EQ(idle_of(front)->idle_after.count(), 600u);
    set_idle_since(front, std::nullopt);
    EXPECT_EQ(idle_of(front)->idle_since, std::nullopt);
    EXPECT_EQ(idle_of(front)->idle_after.count(), 600u);
}

}  // namespace
}  // namespace quorvex::hub_front
