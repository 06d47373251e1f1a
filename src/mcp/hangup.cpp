/*
 * Runs each registered callback once, at hang-up. hang_up swaps them out under the mutex and calls
 * them unlocked, and any later hang_up does nothing. A callback registered afterwards runs at once
 * on its caller.
 */
#include "mcp/hangup.hpp"

#include <utility>

namespace quorvex::mcp {

void Hangup::on_hangup(std::function<void()> callback) {
    {
        std::scoped_lock lock{mutex_};
        if (!hung_up_) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void Hangup::hang_up() {
    std::vector<std::function<void()>> callbacks;
    {
        std::scoped_lock lock{mutex_};
        if (std::exchange(hung_up_, true)) return;
        callbacks.swap(callbacks_);
    }
    for (auto& callback : callbacks) callback();
}

bool Hangup::hung_up() const {
    std::scoped_lock lock{mutex_};
    return hung_up_;
}

}  // namespace quorvex::mcp
