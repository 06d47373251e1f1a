#pragma once
// The idle watcher of a hub with an idle limit: it drops bridge clients whose
// heartbeats stopped and ends the process once no client has been seen for
// the limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "hub_front/front_state.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex {

inline constexpr std::chrono::seconds IDLE_CHECK_INTERVAL{10};

// Flushes the log and ends the process with status 0 at once: worker threads
// are still running, so static destructors must not run.
[[noreturn]] void exit_idle_process();

struct IdleWatchOptions {
    // The pause before each check.
    std::chrono::steady_clock::duration interval = IDLE_CHECK_INTERVAL;
    // The monotonic clock that client instants and idle periods are read from.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Called once the limit has passed without clients; the watcher ends if it returns.
    std::function<void()> exit = [] { exit_idle_process(); };
};

// The limit as a clock duration; a limit too long for the clock becomes the
// longest duration it has, so waiting never overflows into an early exit.
std::chrono::steady_clock::duration saturated_seconds(std::uint64_t secs);

// Sets the front's idle state, then checks after every interval: expires old
// clients, and ends the process at the first check that finds none when at
// least `limit_secs` have passed since the last check that saw one (or since
// the start), the hub's chat cache saved first. Runs until then.
boost::asio::awaitable<void> idle_shutdown_watch(std::uint64_t limit_secs, std::shared_ptr<telegram::Hub> hub,
                                                 std::shared_ptr<hub_front::FrontState> front,
                                                 IdleWatchOptions options = {});

}  // namespace quorvex
