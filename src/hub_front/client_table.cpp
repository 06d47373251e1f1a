#include "hub_front/client_table.hpp"

namespace quorvex::hub_front {

bool ClientTable::touch(std::uint32_t id, Clock::time_point now) {
    if (const auto found = by_id_.find(id); found != by_id_.end()) {
        found->second->at = now;
        by_recency_.splice(by_recency_.end(), by_recency_, found->second);
        return true;
    }
    if (by_id_.size() >= MAX_CLIENTS) {
        const Seen& oldest = by_recency_.front();
        if (now - oldest.at < hub_link::HEARTBEAT_GRACE) return false;  // every entry is a live bridge
        by_id_.erase(oldest.id);
        by_recency_.pop_front();
    }
    by_id_.emplace(id, by_recency_.insert(by_recency_.end(), Seen{id, now}));
    return true;
}

void ClientTable::forget(std::uint32_t id) {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return;
    by_recency_.erase(found->second);
    by_id_.erase(found);
}

void ClientTable::expire(Clock::time_point now, std::chrono::seconds limit) {
    // Every entry is looked at: heartbeats that raced each other may sit a moment out of order.
    for (auto it = by_recency_.begin(); it != by_recency_.end();) {
        // Whole seconds, truncated: an entry 59.9 s old is not yet 60 s old.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - it->at) >= limit) {
            by_id_.erase(it->id);
            it = by_recency_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace quorvex::hub_front
