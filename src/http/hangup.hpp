#pragma once
// The client that sent a request is gone: raised once by the connection that
// carried the request (it ended while the answer was pending), so that the
// work done for the request is cancelled instead of carried on for nobody.
// Any thread may raise it or subscribe to it.

#include <functional>
#include <mutex>
#include <vector>

namespace quorvex::http {

class Hangup {
public:
    Hangup() = default;
    Hangup(const Hangup&) = delete;
    Hangup& operator=(const Hangup&) = delete;

    // Runs `callback` once the client has hung up: on the raising thread, or at
    // once on this one when it has already. No lock is held while it runs.
    void on_hangup(std::function<void()> callback);
    // Runs every callback; later calls do nothing.
    void hang_up();
    bool hung_up() const;

    // `start` runs at the first on_hangup() after this, on that call's thread,
    // once its callback is kept: the connection watches for its client's end
    // only while a request has work that a hang-up would cancel.
    void watch_with(std::function<void()> start);
    // No later on_hangup() starts the watch: the request has been answered.
    void forget_watch();

private:
    mutable std::mutex mutex_;  // guards the members below
    bool hung_up_ = false;
    std::vector<std::function<void()>> callbacks_;
    std::function<void()> start_watch_;
};

}  // namespace quorvex::http
