#pragma once
// The long-lived tasks of a mode, stopped together. Each task runs on the
// executor it is given, with a cancellation slot of its own; stop() emits a
// terminal cancellation on every slot, each on its task's own executor, and
// waits a bounded time for them all to end. A task's cleanup after the
// cancellation may still do I/O: the cancellation only ends the wait it hit.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "errors/result.hpp"

namespace quorvex {

// How long stop() waits for the tasks: their cleanup is a final write or two,
// done in milliseconds; this leaves a slow disk room and still ends well inside
// the process's own grace after a stop signal (see runtime.hpp).
inline constexpr std::chrono::seconds TASK_STOP_WAIT{2};

class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task` on `executor` (which must run its handlers one at a time).
    void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

    // Returns once any task has ended, or at once when one has; also when the
    // awaiting coroutine is cancelled.
    boost::asio::awaitable<void> any_ended() const;

    // Cancels every task and waits until all have ended, at most `bound`:
    // true when they all did.
    boost::asio::awaitable<bool> stop(std::chrono::steady_clock::duration bound = TASK_STOP_WAIT);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A mode's last step: runs `serving` as one of `tasks` on `executor` until it
// ends or the caller is cancelled (a stop), then stops every task (the chat
// cache saver writes what it held back). Returns serving's result, or success
// when the stop came first.
boost::asio::awaitable<Result<void>> serve_then_stop(TaskGroup& tasks, const boost::asio::any_io_executor& executor,
                                                     boost::asio::awaitable<Result<void>> serving);

}  // namespace quorvex
