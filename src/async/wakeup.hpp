#pragma once
// The program's one wake-up: every wait on a change goes through it. Any thread
// may raise it; any number of coroutines await it, each on its own executor.
//
// Why a raise is never lost: raising counts a generation. A waiter reads the
// generation before it checks its condition and then waits past that value; a
// raise that lands between the check and the wait has already moved the count,
// so the wait returns at once. A raise with nobody waiting costs a lock and an
// increment, and a waiter re-checks its condition after waking.
//
//   for (;;) {
//       const auto seen = wakeup.generation();  // before the check, so no raise slips between
//       if (ready()) break;
//       const bool woken = co_await wakeup.wait_past(seen);
//       if (!woken) co_return cancelled;
//   }
//
// raise() hands each waiter to its executor to run later. raise_here() runs it
// on the raising thread when that thread may (it runs the waiter's io_context
// and the waiter's strand is free), so a chain of waits that each need only a
// little work costs no hop to another thread. raise_here() is allowed only with
// no lock held that the waiter may take, and outside any library callback that
// the waiter's work may call back into; everywhere else, raise().
//
// The runtime's shutdown destroys every coroutine still waiting, as it destroys
// its own pending operations; a raise during it or after finds nobody to wake.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvex {

class Wakeup {
public:
    Wakeup() = default;
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    std::uint64_t generation() const;
    // Waits pending right now (for tests and diagnostics).
    std::size_t waiting() const;

    // Starts the next generation and wakes every waiter through its executor.
    void raise();
    // The same, running each waiter on this thread where it may.
    void raise_here();

    // True once the generation has passed `seen`; false when the awaiting
    // coroutine was cancelled first. The Wakeup must outlive the wait.
    boost::asio::awaitable<bool> wait_past(std::uint64_t seen);

    struct Waiter;
    // Takes `waiter` off the list; false when a raise or the shutdown took it first.
    bool take(Waiter* waiter);

private:
    void wake(bool here);

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::vector<Waiter*> waiting_;
};

}  // namespace quorvex
