#include "http/idle_connections.hpp"

#include <limits>
#include <utility>

namespace quorvex::http {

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
        std::scoped_lock lock{mutex_};
        std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
        for (const auto& [key, weak] : marks_) {
            const auto since = key->since_ticks.load(std::memory_order_relaxed);
            if (since == 0 || since >= oldest) continue;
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

std::size_t IdleConnections::size() const {
    std::scoped_lock lock{mutex_};
    return marks_.size();
}

}  // namespace quorvex::http
