/*
 * Holds received payloads in a mutex-guarded queue, together with an end flag and the first
 * failure. A Wakeup generation is raised after every change. next() checks the state under the
 * lock, and if nothing is ready it waits for a raise past the generation it saw before looking,
 * then looks again.
 */
#include "mcp/inbox.hpp"

namespace quorvex::mcp {

void Inbox::push(Payload payload) {
    {
        std::scoped_lock lock{mutex_};
        payloads_.push_back(std::move(payload));
    }
    // The raise comes after the lock is released, so a taker that wakes at once can take the mutex
    // without waiting.
    arrived_.raise_here();
}

void Inbox::end() {
    {
        std::scoped_lock lock{mutex_};
        ended_ = true;
    }
    arrived_.raise_here();
}

void Inbox::fail(Error error) {
    {
        std::scoped_lock lock{mutex_};
        // A later failure is dropped, so next() keeps reporting the first one.
        if (!failure_) failure_ = std::move(error);
    }
    arrived_.raise_here();
}

boost::asio::awaitable<Result<std::optional<Payload>>> Inbox::next() {
    for (;;) {
        const auto seen = arrived_.generation();  // before the look, so no raise slips between
        std::optional<Payload> payload;
        std::optional<Error> failure;
        bool ended = false;
        {
            std::scoped_lock lock{mutex_};
            if (!payloads_.empty()) {
                payload = std::move(payloads_.front());
                payloads_.pop_front();
            } else if (failure_) {
                failure = failure_;
            } else {
                ended = ended_;
            }
        }
        if (payload) co_return payload;
        if (failure) co_return std::move(*failure);
        if (ended) co_return std::optional<Payload>{};
        // A raise after `seen` ends the wait, and the loop then looks at the state again, so a
        // wake that finds nothing simply waits once more.
        const bool woken = co_await arrived_.wait_past(seen);
        if (!woken) co_return Error("the wait for the next message was cancelled");
    }
}

}  // namespace quorvex::mcp
