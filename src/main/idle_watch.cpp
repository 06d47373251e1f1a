/*
 * Puts a hub's idle limit into effect: a coroutine wakes each interval, drops expired bridge
 * clients, tracks the last check that saw a client, publishes the idle start in the front's shared
 * state, and calls the exit hook once the limit passes.
 */
#include "main/idle_watch.hpp"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "async/async_io.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "text/duration_text.hpp"

namespace quorvex {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

}  // namespace

void exit_idle_process() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto logger = spdlog::default_logger()) logger->flush();
    ::_exit(0);
}

Clock::duration saturated_seconds(std::uint64_t secs) {
    using Seconds = std::chrono::duration<std::uint64_t>;
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    // A limit at or past the clock's range in whole seconds becomes its maximum, so the largest
    // uint64 value cannot wrap into a short duration.
    if (secs >= static_cast<std::uint64_t>(longest)) return Clock::duration::max();
    return std::chrono::duration_cast<Clock::duration>(Seconds{secs});
}

asio::awaitable<void> idle_shutdown_watch(std::uint64_t limit_secs, std::shared_ptr<telegram::Hub> hub,
                                          std::shared_ptr<hub_front::FrontState> front, IdleWatchOptions options) {
    const Clock::duration limit = saturated_seconds(limit_secs);
    // Here the limit stays in the seconds given, not the saturated duration.
    front->idle.with([&](std::optional<hub_front::IdleState>& idle) {
        idle = hub_front::IdleState{.idle_since = std::nullopt, .idle_after = hub_front::IdleLimit{limit_secs}};
    });
    // The start counts as activity, so a hub that has not seen a client yet still waits the full
    // limit.
    Clock::time_point last_activity = options.now();
    for (;;) {
        const bool slept = co_await sleep_for(options.interval);
        if (!slept) co_return;  // the runtime is shutting down

        const Clock::time_point now = options.now();
        hub_front::expire_clients(*front, now);
        const std::size_t clients = front->clients.with([](const hub_front::ClientTable& t) { return t.size(); });
        // Any remaining client resets the count, so the limit runs from the last check that saw
        // one.
        if (clients > 0) {
            last_activity = now;
            hub_front::set_idle_since(*front, std::nullopt);
            continue;
        }
        hub_front::set_idle_since(*front, last_activity);
        // Compared as durations: `limit` is saturated, and `now - last_activity` cannot be negative.
        if (now - last_activity < limit) continue;
        log::info(log_targets::MAIN, fmt::format("no MCP client seen for {}; shutting down the idle autostarted hub",
                                                 duration_text(std::chrono::duration<std::uint64_t>{limit_secs})));
        hub->chats().save_cache();  // the exit skips every destructor: the chats of the saver's last interval go now
        options.exit();
        co_return;
    }
}

}  // namespace quorvex
