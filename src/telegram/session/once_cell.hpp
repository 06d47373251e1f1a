#pragma once
// A slot that an asynchronous producer fills at most once. Callers that find it
// empty take turns at a single permit; the holder runs the producer. A failure
// leaves the slot empty, so the next caller in line (or a later one) tries
// again. A caller cancelled while it waits for the permit leaves the queue and
// gives up nothing; one cancelled while holding it hands it on as it unwinds.
// Waiters wait on their own executors: the cell runs nothing of its own.

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/wakeup.hpp"
#include "errors/result.hpp"

namespace quorvex::telegram {

template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    // The stored value, when the slot is filled.
    std::optional<T> peek() const {
        std::scoped_lock lock{mutex_};
        return value_;
    }

    // The stored value, or the outcome of `fill` (a callable returning
    // awaitable<Result<T>>) run while holding the permit. The cell must outlive
    // the call: callers keep its owner alive across the co_await.
    template <class Fill>
    boost::asio::awaitable<Result<T>> get_or_fill(Fill fill) {
        for (;;) {
            std::optional<T> stored;
            bool taken = false;
            std::uint64_t seen = 0;
            {
                std::scoped_lock lock{mutex_};
                if (value_)
                    stored = value_;
                else if (!held_)
                    held_ = taken = true;
                else
                    seen = released_.generation();
            }
            if (stored) co_return std::move(*stored);
            if (taken) break;
            const bool woken = co_await released_.wait_past(seen);
            if (!woken) co_return Error("the wait for a lookup already under way was cancelled");
        }
        PermitGuard guard{*this};
        Result<T> made = co_await fill();
        if (made) {
            std::scoped_lock lock{mutex_};
            value_ = *made;
        }
        co_return made;
    }

private:
    // Puts the permit back for the next waiter however the holder leaves.
    struct PermitGuard {
        OnceCell& cell;
        ~PermitGuard() {
            {
                std::scoped_lock lock{cell.mutex_};
                cell.held_ = false;
            }
            cell.released_.raise();
        }
    };

    mutable std::mutex mutex_;
    std::optional<T> value_;
    bool held_ = false;
    Wakeup released_;
};

}  // namespace quorvex::telegram
