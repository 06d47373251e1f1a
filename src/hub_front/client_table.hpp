#pragma once
// The bridge clients a hub knows, by id, each with its last heartbeat, kept in
// the order they were last seen. Any local process can post heartbeats for
// made-up ids, so the table has a cap: past it a new id takes the place of the
// least recently seen entry that has missed its heartbeat, and a client that
// keeps its heartbeat is never pushed out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "hub_link/protocol.hpp"

namespace quorvex::hub_front {

// Far above any real hub (a bridge per agent, hundreds at most); 4096 entries
// take well under a megabyte.
inline constexpr std::size_t MAX_CLIENTS = 4096;

class ClientTable {
public:
    using Clock = std::chrono::steady_clock;
    struct Seen {
        std::uint32_t id;
        Clock::time_point at;
    };

    // Notes a heartbeat of `id` at `now`. A new id when the table is full takes
    // the place of the least recently seen entry if that one is older than
    // hub_link::HEARTBEAT_GRACE; otherwise it is not recorded and this returns false.
    bool touch(std::uint32_t id, Clock::time_point now);
    // Removes `id`; nothing happens when it is not there.
    void forget(std::uint32_t id);
    // Removes every entry whose age in whole seconds is `limit` or more.
    void expire(Clock::time_point now, std::chrono::seconds limit);

    std::size_t size() const { return by_id_.size(); }
    bool contains(std::uint32_t id) const { return by_id_.contains(id); }
    // Least recently seen first.
    auto begin() const { return by_recency_.begin(); }
    auto end() const { return by_recency_.end(); }

private:
    std::list<Seen> by_recency_;
    std::unordered_map<std::uint32_t, std::list<Seen>::iterator> by_id_;
};

}  // namespace quorvex::hub_front
