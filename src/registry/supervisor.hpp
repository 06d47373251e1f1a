#pragma once
// Keeps one agent's poller alive: runs it as a task of its own, reports when it
// dies, and starts it again after a pause, for as long as the process runs.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "telegram/session/agent_session.hpp"
#include "telegram/session/poller.hpp"

namespace quorvex {

// The pause before a dead poller is started again.
inline constexpr std::chrono::milliseconds POLLER_RESTART_DELAY{5000};

struct SupervisorOptions {
    std::chrono::milliseconds restart_delay = POLLER_RESTART_DELAY;
    // One run of the poller. The session's own poller; tests put a stand-in here.
    std::function<boost::asio::awaitable<void>(std::shared_ptr<telegram::AgentSession>)> run = &telegram::run_poller;
};

// Runs the poller again and again until the supervisor is cancelled. A run that
// faults or returns is logged at ERROR (target quorvex::registry, field agent)
// and followed by the restart delay; a cancelled run ends the supervisor quietly.
boost::asio::awaitable<void> supervise_poller(std::shared_ptr<telegram::AgentSession> session,
                                              SupervisorOptions options = {});

// Starts one detached supervisor for `session` on the next of `workers` (on
// `executor` when there are none), serially, and returns at once.
void spawn_poller(const Workers& workers, const boost::asio::any_io_executor& executor,
                  std::shared_ptr<telegram::AgentSession> session, SupervisorOptions options = {});

}  // namespace quorvex
