/*
 * Spreads new tasks over the runtime's worker executors in turn and gives out executors that run
 * handlers one at a time. All copies share one Set whose executor list never changes; only its
 * atomic counter moves, so next needs no lock on any thread.
 */
#include "async/workers.hpp"

#include <atomic>
#include <cstddef>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

namespace quorvex {

struct Workers::Set {
    explicit Set(std::vector<boost::asio::any_io_executor> all) : executors(std::move(all)) {}
    const std::vector<boost::asio::any_io_executor> executors;
    std::atomic<std::size_t> turn{0};  // the only thing that changes: every copy takes its turn from it
};

Workers::Workers(std::vector<boost::asio::any_io_executor> executors)
    : set_(executors.empty() ? nullptr : std::make_shared<Set>(std::move(executors))) {}

boost::asio::any_io_executor Workers::next(const boost::asio::any_io_executor& fallback) const {
    if (!set_) return fallback;
    // The count is raised before use, so with three executors successive calls pick indices 1, 2,
    // 0, 1; relaxed order suffices because only the spread matters.
    const std::size_t turn = set_->turn.fetch_add(1, std::memory_order_relaxed) + 1;
    return set_->executors[turn % set_->executors.size()];
}

boost::asio::any_io_executor Workers::serial(const boost::asio::any_io_executor& executor) const {
    if (set_) {
        // Matched by context address: an executor on one of the workers' own contexts comes back
        // as is, while any other context, or no workers at all, gets a new strand.
        const auto* context = &boost::asio::query(executor, boost::asio::execution::context);
        for (const auto& worker : set_->executors)
            if (&boost::asio::query(worker, boost::asio::execution::context) == context) return executor;
    }
    return boost::asio::make_strand(executor);
}

}  // namespace quorvex
