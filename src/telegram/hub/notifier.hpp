#pragma once
// The hub's wake-up notification: a generation counter and a list of waiting
// operations. A waiter reads `generation()` before it reads the log, then waits
// past that value; an append that lands between the read and the wait has
// already moved the counter, so the wait completes at once and nothing is missed.
// Waiting holds no lock and no thread, and ends early on cancellation.
//
// Every includer of hub.hpp sees this header, so it names Asio's awaitable
// without defining it: the waiting is the program's Wakeup (wakeup.hpp), kept
// in notifier.cpp, and a caller that co_awaits wait_past already includes
// <boost/asio/awaitable.hpp>.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace quorvex::telegram {

class Notifier {
public:
    Notifier();

    // The number of signals so far; read it before reading what the signal guards.
    std::uint64_t generation() const;

    // Wakes every waiter registered now and moves the generation on. Safe from any thread.
    void notify();

    // True once the generation has passed `seen` (at once when it already has),
    // false when the awaiting coroutine's cancellation slot is emitted first.
    boost::asio::awaitable<bool, boost::asio::any_io_executor> wait_past(std::uint64_t seen);

    // Waiters registered right now (for tests and diagnostics).
    std::size_t waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorvex::telegram
