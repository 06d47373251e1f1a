/*
 * A one-shot flag kept under a mutex. Callbacks added before hang_up run once on the thread that
 * raises it, and those added after run at once. A stored watch starter is launched by the first
 * subscriber, and every callback runs with the lock released.
 */
#include "http/hangup.hpp"

#include <utility>

namespace quorvex::http {

void Hangup::on_hangup(std::function<void()> callback) {
    std::function<void()> start;
    {
        std::scoped_lock lock{mutex_};
        if (!hung_up_) {
            callbacks_.push_back(std::move(callback));
            // Only the first subscriber after watch_with takes the starter; the exchange leaves it
            // empty.
            start = std::exchange(start_watch_, {});
            // A moved-from function is in an unspecified state, so it is cleared to make the check
            // below run only on a hang-up that has already happened.
            callback = {};
        }
    }
    if (callback) callback();  // the client had gone already
    if (start) start();        // it may find the client gone at once and run the callback kept above
}

void Hangup::hang_up() {
    std::vector<std::function<void()>> callbacks;
    {
        std::scoped_lock lock{mutex_};
        // A second call returns here, so each callback runs at most once.
        if (std::exchange(hung_up_, true)) return;
        callbacks.swap(callbacks_);
        start_watch_ = {};
    }
    for (auto& callback : callbacks) callback();
}

bool Hangup::hung_up() const {
    std::scoped_lock lock{mutex_};
    return hung_up_;
}

void Hangup::watch_with(std::function<void()> start) {
    std::scoped_lock lock{mutex_};
    if (!hung_up_) start_watch_ = std::move(start);
}

void Hangup::forget_watch() {
    std::scoped_lock lock{mutex_};
    start_watch_ = {};
}

}  // namespace quorvex::http
