#pragma once
// Hub mode's start-up, with the settings that tests shorten or redirect. The
// program runs it with the defaults (dispatch passes HubModeOptions{}).

#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "config/cli.hpp"
#include "errors/result.hpp"
#include "hub_front/serve_hub.hpp"
#include "main/config_watcher.hpp"
#include "main/idle_watch.hpp"
#include "registry/registry.hpp"
#include "registry/supervisor.hpp"

namespace quorvex {

struct HubModeOptions {
    RegistryOptions registry;
    SupervisorOptions poller;
    ConfigWatchOptions watch;
    IdleWatchOptions idle;
    hub_front::HubServerOptions server;
};

// Loads the configuration, binds the listener, then takes every agent's bot
// lock (see registry/bot_lock.hpp) before any poller runs, starts the pollers
// and the watchers, then serves every agent over HTTP. Returns
// only when a start-up step or serving fails, or once it is cancelled (a stop)
// and its tasks have ended, the chat cache written. Connections, pollers and watchers
// go to `workers` in turn; with none they run where the caller runs this.
boost::asio::awaitable<Result<void>> run_hub(const std::optional<std::filesystem::path>& config,
                                             const RunMode::Hub& mode, HubModeOptions options, Workers workers = {});

}  // namespace quorvex
