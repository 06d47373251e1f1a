#include "wakeup.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvex {

namespace asio = boost::asio;

// Takes a waiter's timer off the list however its coroutine leaves, the
// runtime's shutdown included.
struct Wakeup::Enrolment {
    Wakeup& wakeup;
    asio::steady_timer& timer;
    ~Enrolment() {
        std::scoped_lock lock{wakeup.mutex_};
        std::erase(wakeup.waiting_, &timer);
    }
};

std::uint64_t Wakeup::generation() const {
    std::scoped_lock lock{mutex_};
    return generation_;
}

void Wakeup::raise() {
    std::scoped_lock lock{mutex_};
    ++generation_;
    for (auto* timer : waiting_) timer->cancel();
    waiting_.clear();
}

asio::awaitable<bool> Wakeup::wait_past(std::uint64_t seen) {
    if (generation() != seen) co_return true;
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer{executor, asio::steady_timer::time_point::max()};
    Enrolment enrolment{*this, timer};
    auto token = asio::as_tuple(asio::use_awaitable);
    // Checked and armed under one lock: a raise either came before (the timer
    // is armed to fire at once) or finds the timer on the list and cancels it.
    auto arm = [this, &timer, seen](auto handler) {
        std::scoped_lock lock{mutex_};
        if (generation_ != seen)
            timer.expires_at(asio::steady_timer::time_point::min());
        else
            waiting_.push_back(&timer);
        timer.async_wait(std::move(handler));
    };
    auto woken = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(arm, token);
    (void)woken;  // aborted both by a raise and by cancellation: the generation tells them apart
    co_return generation() != seen;
}

}  // namespace quorvex
