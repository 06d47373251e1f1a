/*
 * Tracks a mode's long-lived tasks, each started on its own executor with a Member holding its
 * cancellation signal. A shared State counts the running and finished tasks under one mutex and
 * raises its Wakeup at each end. spawn registers the member before starting the task, so stop()
 * can reach every task it started. Both waiting loops read the Wakeup's generation before checking
 * a count, so an end that lands between the check and the wait still wakes them. serve_then_stop
 * spawns the serving task, waits for any task to end, then stops them all.
 */
#include "main/task_group.hpp"

#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "async/wakeup.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"

namespace quorvex {

namespace asio = boost::asio;

namespace {

// Held by shared_ptr, both in the group's list and in each posted emit, so the signal outlives the
// post that cancels with it.
struct Member {
    explicit Member(asio::any_io_executor on) : executor(std::move(on)) {}
    asio::any_io_executor executor;
    // Emitted only on `executor`, where the task runs.
    asio::cancellation_signal cancel;
};

}  // namespace

struct TaskGroup::State {
    // Raised whenever a task ends.
    Wakeup ended;
    std::mutex mutex;
    std::vector<std::shared_ptr<Member>> members;  // under mutex
    std::size_t running = 0;                       // under mutex
    std::size_t finished = 0;                      // under mutex

    std::size_t count_finished() {
        std::scoped_lock lock{mutex};
        return finished;
    }
    std::size_t count_running() {
        std::scoped_lock lock{mutex};
        return running;
    }
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() = default;

void TaskGroup::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    // The task is counted before co_spawn: a task on another executor can end at once, and its
    // decrement must never come before this increment.
    auto member = std::make_shared<Member>(executor);
    {
        std::scoped_lock lock{state_->mutex};
        state_->members.push_back(member);
        ++state_->running;
    }
    // Captures the State by shared_ptr, so a task that ends after the TaskGroup is gone still has
    // its counters and Wakeup to update.
    auto on_end = [state = state_](std::exception_ptr fault) {
        if (fault) {
            try {
                std::rethrow_exception(fault);
            } catch (const boost::system::system_error& e) {
                // A stop that found the task between two waits: its next wait threw. An end, not a fault.
                if (e.code() != asio::error::operation_aborted)
                    log::error(log_targets::MAIN, fmt::format("a background task failed unexpectedly: {}", e.what()));
            } catch (const std::exception& e) {
                log::error(log_targets::MAIN, fmt::format("a background task failed unexpectedly: {}", e.what()));
            } catch (...) {
                log::error(log_targets::MAIN, "a background task failed unexpectedly");
            }
        }
        {
            std::scoped_lock lock{state->mutex};
            --state->running;
            // Only ever grows, so once any task has ended, any_ended returns at once on every
            // later call.
            ++state->finished;
        }
        state->ended.raise();
    };
    asio::co_spawn(executor, std::move(task), asio::bind_cancellation_slot(member->cancel.slot(), std::move(on_end)));
}

asio::awaitable<void> TaskGroup::any_ended() const {
    for (;;) {
        const std::uint64_t seen = state_->ended.generation();  // before the check: no end slips between
        if (state_->count_finished() > 0) co_return;
        const bool woken = co_await state_->ended.wait_past(seen);
        if (!woken) co_return;
    }
}

asio::awaitable<bool> TaskGroup::stop(std::chrono::steady_clock::duration bound) {
    using namespace asio::experimental::awaitable_operators;
    std::vector<std::shared_ptr<Member>> members;
    {
        std::scoped_lock lock{state_->mutex};
        members = state_->members;
    }
    // A task that has ended has left its slot: the emit then does nothing.
    for (const auto& member : members)
        asio::post(member->executor, [member] { member->cancel.emit(asio::cancellation_type::terminal); });

    // The bound counts from here, after the cancellations are posted, not from when each task sees
    // its own.
    TupleTimer deadline{co_await asio::this_coro::executor, bound};
    for (;;) {
        const std::uint64_t seen = state_->ended.generation();
        if (state_->count_running() == 0) co_return true;
        auto woken = co_await (state_->ended.wait_past(seen) || deadline.async_wait());
        // The deadline fired, but the last task may have ended at the same moment, so the count is
        // checked once more rather than returning false.
        if (woken.index() == 1) co_return state_->count_running() == 0;
    }
}

namespace {

// Group tasks return nothing, so the serving result is parked in a shared optional; if the task is
// dropped before its co_await returns, the optional stays empty.
asio::awaitable<void> keep_result(asio::awaitable<Result<void>> task,
                                  std::shared_ptr<std::optional<Result<void>>> out) {
    auto result = co_await std::move(task);
    out->emplace(std::move(result));
}

}  // namespace

asio::awaitable<Result<void>> serve_then_stop(TaskGroup& tasks, const asio::any_io_executor& executor,
                                              asio::awaitable<Result<void>> serving) {
    auto served = std::make_shared<std::optional<Result<void>>>();
    auto kept = keep_result(std::move(serving), served);
    tasks.spawn(executor, std::move(kept));
    // Returns when any task ends, not only the serving one: a background task that ends early also
    // ends the mode.
    co_await tasks.any_ended();
    // Cancelled or not, the stop and its wait run.
    co_await asio::this_coro::throw_if_cancelled(false);
    const bool all_ended = co_await tasks.stop();
    (void)all_ended;  // what is still running ends with the process
    // Empty when serving never finished, through a stop or a stop() wait that ran out, and then
    // the result is success.
    if (*served) co_return std::move(**served);
    co_return ok();
}

}  // namespace quorvex
