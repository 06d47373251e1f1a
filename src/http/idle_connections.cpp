#include "http/idle_connections.hpp"

#include <limits>
#include <utility>

namespace quorvex::http {

namespace {

// A connection between requests for less than this is not closed for room:
// a client's head follows its connect or its last answer within milliseconds,
// and one accepted a moment ago may have its request in the socket already.
constexpr auto RECLAIM_MIN_IDLE = std::chrono::milliseconds(250);

}  // namespace

IdleConnections::Entry::Entry(std::shared_ptr<IdleConnections> table, std::shared_ptr<Mark> mark)
    : table_(std::move(table)), mark_(std::move(mark)) {
    std::scoped_lock lock{table_->mutex_};
    table_->marks_.emplace(mark_.get(), mark_);
}

IdleConnections::Entry::~Entry() {
    std::scoped_lock lock{table_->mutex_};
    table_->marks_.erase(mark_.get());
}

bool IdleConnections::close_idlest() {
    std::shared_ptr<Mark> idlest;
    {
        // One pass over every connection: this runs only when descriptors have run out.
        const auto newest_taken = (std::chrono::steady_clock::now() - RECLAIM_MIN_IDLE).time_since_epoch().count();
        std::scoped_lock lock{mutex_};
        std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
        for (const auto& [key, weak] : marks_) {
            const auto since = key->since_ticks.load(std::memory_order_relaxed);
            if (since == 0 || since >= oldest || since > newest_taken) continue;
            if (auto mark = weak.lock()) {
                oldest = since;
                idlest = std::move(mark);
            }
        }
    }
    if (!idlest) return false;
    idlest->close();
    return true;
}

}  // namespace quorvex::http
