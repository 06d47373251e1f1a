/*
 * Keeps one process-wide list of worker executors behind a mutex. set_workers replaces the list,
 * next_worker hands its executors out in rotation, and serial checks whether an executor belongs
 * to one of their contexts to decide whether it needs a strand.
 */
#include "workers.hpp"

#include <cstddef>
#include <mutex>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

namespace quorvex {
namespace {

struct WorkerSet {
    std::mutex mutex;  // guards the members below
    std::vector<boost::asio::any_io_executor> workers;
    std::size_t next = 0;
};

WorkerSet& worker_set() {
    // A function-local static is initialised once, even when first reached from several threads.
    static WorkerSet set;
    return set;
}

}  // namespace

void set_workers(std::vector<boost::asio::any_io_executor> workers) {
    auto& set = worker_set();
    std::scoped_lock lock{set.mutex};
    set.workers = std::move(workers);
    set.next = 0;
}

boost::asio::any_io_executor next_worker(const boost::asio::any_io_executor& fallback) {
    auto& set = worker_set();
    std::scoped_lock lock{set.mutex};
    if (set.workers.empty()) return fallback;
    // The index advances before it is read, so with three workers the calls after set_workers
    // yield 1, 2, 0, 1 and so on.
    set.next = (set.next + 1) % set.workers.size();
    return set.workers[set.next];
}

boost::asio::any_io_executor serial(const boost::asio::any_io_executor& executor) {
    // Contexts are compared by address, so any executor of a worker's io_context is returned as
    // is, not only the one that was set.
    const auto* context = &boost::asio::query(executor, boost::asio::execution::context);
    {
        auto& set = worker_set();
        std::scoped_lock lock{set.mutex};
        for (const auto& worker : set.workers)
            if (&boost::asio::query(worker, boost::asio::execution::context) == context) return executor;
    }
    return boost::asio::make_strand(executor);
}

}  // namespace quorvex
