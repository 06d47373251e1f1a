/*
 * Keeps a count of listening marks per bot. start_listening adds one mark, and its guard removes
 * it exactly once: on release, on destruction, or when another guard is move-assigned over it.
 */
#include "telegram/hub/listening.hpp"

#include <utility>

namespace quorvex::telegram {

ListeningGuard::ListeningGuard(std::shared_ptr<ListeningTable> table, std::int64_t bot_id)
    : table_(std::move(table)), bot_id_(bot_id) {}

// The moved-from guard keeps its id but loses its table, so its own release does nothing and the
// mark is undone only once.
ListeningGuard::ListeningGuard(ListeningGuard&& other) noexcept
    : table_(std::move(other.table_)), bot_id_(other.bot_id_) {}

ListeningGuard& ListeningGuard::operator=(ListeningGuard&& other) noexcept {
    if (this != &other) {
        // The mark this guard already holds is undone before it takes over the other's.
        release();
        table_ = std::move(other.table_);
        bot_id_ = other.bot_id_;
    }
    return *this;
}

ListeningGuard::~ListeningGuard() { release(); }

void ListeningGuard::release() {
    if (!table_) return;
    table_->with([&](auto& counts) {
        auto it = counts.find(bot_id_);
        if (it == counts.end()) return;
        // A count of one is erased rather than left at zero, so listening_bots lists only ids with
        // a live mark.
        if (it->second <= 1)
            counts.erase(it);
        else
            --it->second;
    });
    // With no table, later calls return at once.
    table_.reset();
}

ListeningGuard start_listening(const std::shared_ptr<ListeningTable>& table, std::int64_t bot_id) {
    table->with([&](auto& counts) { ++counts[bot_id]; });
    return ListeningGuard{table, bot_id};
}

std::set<std::int64_t> listening_bots(const ListeningTable& table) {
    return table.with([](const auto& counts) {
        std::set<std::int64_t> ids;
        for (const auto& [id, count] : counts) ids.insert(id);
        return ids;
    });
}

}  // namespace quorvex::telegram
