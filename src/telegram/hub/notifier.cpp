#include "telegram/hub/notifier.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvex::telegram {

Notifier::Notifier() : state_(std::make_shared<State>()) {}

std::uint64_t Notifier::generation() const { return state_->generation.load(std::memory_order_acquire); }

void Notifier::notify() {
    std::unordered_map<std::uint64_t, std::unique_ptr<Waiter>> woken;
    {
        std::scoped_lock lock{state_->mutex};
        state_->generation.fetch_add(1, std::memory_order_acq_rel);
        woken.swap(state_->waiters);
    }
    for (auto& [id, waiter] : woken) waiter->complete({});
}

boost::asio::awaitable<bool> Notifier::wait_past(std::uint64_t seen) {
    auto [ec] = co_await async_wait_past(seen, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

std::size_t Notifier::waiting() const {
    std::scoped_lock lock{state_->mutex};
    return state_->waiters.size();
}

std::unique_ptr<Notifier::Waiter> Notifier::State::take(std::uint64_t id) {
    std::scoped_lock lock{mutex};
    auto it = waiters.find(id);
    if (it == waiters.end()) return nullptr;
    auto waiter = std::move(it->second);
    waiters.erase(it);
    return waiter;
}

}  // namespace quorvex::telegram
