#pragma once
// A wake-up that any thread may raise and any number of coroutines await, each
// on its own executor. Raising counts a generation: a wait for a generation
// already passed returns at once, so a raise between a waiter's check and its
// wait is never lost.
//
// Each wait is a timer of the waiter's own, held in the runtime's timer queue.
// Shutting the runtime down drops such a wait with every other pending
// operation, and a raise after that finds nobody to wake: unlike a channel,
// this stays sound while the runtime destroys suspended coroutines.
//
//   for (;;) {
//       const auto seen = wakeup.generation();  // before the check, so no raise slips between
//       if (ready()) break;
//       const bool woken = co_await wakeup.wait_past(seen);
//       if (!woken) co_return cancelled;
//   }

#include <cstdint>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quorvex {

class Wakeup {
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    std::uint64_t generation() const;

    // Starts the next generation and wakes every waiter.
    void raise();

    // True once the generation has passed `seen`; false when the awaiting
    // coroutine was cancelled first. The Wakeup must outlive the wait.
    boost::asio::awaitable<bool> wait_past(std::uint64_t seen);

private:
    struct Enrolment;

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::vector<boost::asio::steady_timer*> waiting_;
};

}  // namespace quorvex
