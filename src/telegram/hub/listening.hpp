#pragma once
// Which bots have a wait_for_reply call listening right now, as a count of
// marks per bot id. A mark lives as long as its guard.

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

#include "telegram/hub/guarded.hpp"

namespace quorvex::telegram {

using ListeningTable = Guarded<std::unordered_map<std::int64_t, std::uint32_t>>;

// Marks one wait call as listening as one bot until released or destroyed
// (normal return, error and cancellation alike). Move-only.
class ListeningGuard {
public:
    ListeningGuard(std::shared_ptr<ListeningTable> table, std::int64_t bot_id);
    ListeningGuard(ListeningGuard&& other) noexcept;
    ListeningGuard& operator=(ListeningGuard&& other) noexcept;
    ListeningGuard(const ListeningGuard&) = delete;
    ListeningGuard& operator=(const ListeningGuard&) = delete;
    ~ListeningGuard();

    // Undoes the mark; later calls do nothing.
    void release();
    std::int64_t bot_id() const { return bot_id_; }

private:
    std::shared_ptr<ListeningTable> table_;
    std::int64_t bot_id_ = 0;
};

// Adds a mark for `bot_id`; the guard takes it away again.
ListeningGuard start_listening(const std::shared_ptr<ListeningTable>& table, std::int64_t bot_id);
// Bot ids with at least one mark.
std::set<std::int64_t> listening_bots(const ListeningTable& table);

}  // namespace quorvex::telegram
