#pragma once
// The hub's configuration watcher: notices when the configuration file has been
// modified, reads it again and brings every agent with a new name into the
// running hub, poller and all. It only adds: removed or changed agents, the
// listen address and the idle limit keep what the hub started with. A new name
// on a bot that is already polled (a running agent renamed, or a bot another
// process polls) is not added: one WARN says why.

#include <chrono>
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "registry/bot_lock.hpp"
#include "registry/registry.hpp"
#include "registry/supervisor.hpp"

namespace quorvex {

inline constexpr std::chrono::seconds CONFIG_WATCH_INTERVAL{10};

struct ConfigWatchOptions {
    // The pause before each look at the file's modification time.
    std::chrono::steady_clock::duration interval = CONFIG_WATCH_INTERVAL;
    // How the new agents' pollers are supervised.
    SupervisorOptions poller;
};

// Reads the modification time of `path` once, then compares it after every
// interval and reloads the file only after it differs (earlier or later).
// A reload that fails logs one warning; nothing ends the watcher. New agents'
// pollers go to `workers` (see spawn_poller). Each new agent's bot is locked in
// `bot_locks` (the hub's own) before it is polled; with none, no lock is taken.
boost::asio::awaitable<void> watch_config(std::filesystem::path path, std::shared_ptr<Registry> registry,
                                          ConfigWatchOptions options = {}, Workers workers = {},
                                          std::shared_ptr<BotLocks> bot_locks = nullptr);

}  // namespace quorvex
