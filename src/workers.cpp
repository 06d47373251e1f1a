#include "workers.hpp"

#include <cstddef>
#include <mutex>
#include <utility>

namespace quorvex {
namespace {

struct WorkerSet {
    std::mutex mutex;  // guards the members below
    std::vector<boost::asio::any_io_executor> workers;
    std::size_t next = 0;
};

WorkerSet& worker_set() {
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
    set.next = (set.next + 1) % set.workers.size();
    return set.workers[set.next];
}

}  // namespace quorvex
