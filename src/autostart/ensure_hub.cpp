#include "autostart/ensure_hub.hpp"

#include <cstdint>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "autostart/hub_log.hpp"
#include "config/cli.hpp"
#include "config/configured_agent.hpp"
#include "config/environment.hpp"
#include "config/listen_addr.hpp"
#include "config/load.hpp"
#include "config/paths.hpp"
#include "hub_link/hub_url.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "registry/bot_lock.hpp"
#include "text/duration_text.hpp"
#include "text/system_text.hpp"
#include "version.hpp"

namespace quorvex::autostart {

namespace asio = boost::asio;

namespace {

// The refusal a hub started for `config` at `addr` meets: a configured bot that another
// process polls, when that one is not a hub at `addr` itself (which serves, or is ending
// and lets its bots go to the next hub there).
std::optional<Error> bot_polled_elsewhere(const Config& config, const std::string& addr) {
    const auto dir = bot_lock_dir();
    for (const AgentConfig& agent : config.agents) {
        auto poller = bot_poller(dir, agent.token);
        if (poller && poller->hub_addr != addr) return polled_elsewhere(agent.name, poller);
    }
    return std::nullopt;
}

// After a start: probe at once, then after each pause, until a hub answers or the limit passes.
asio::awaitable<Result<std::string>> wait_for_started_hub(const Config& config, const std::string& url,
                                                          const std::string& addr, const std::filesystem::path& log,
                                                          const EnsureHubOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + options.wait_limit;
    for (;;) {
        // A started hub that already ended (its port taken by another new hub) is collected here.
        // Once none runs, a bot polled elsewhere is why: another start got to it first, and the
        // started hub has ended at that refusal, which is the bridge's to report.
        if (options.spawn.started && options.spawn.started->reap() == 0) {
            if (auto refused = bot_polled_elsewhere(config, addr))
                co_return std::move(*refused).wrap(fmt::format("the hub started at {} ended", addr));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            co_return Error{fmt::format(
                "started a hub but nothing is listening on {} after {}. Its output is in {} \u2014 the usual cause "
                "is a bad bot token or the port being held by an unrelated process.",
                addr, duration_text(options.wait_limit), display(log))};
        auto outcome = co_await options.probe(url);
        if (std::holds_alternative<HubProbe::Running>(outcome)) {
            log::info(log_targets::AUTOSTART, fmt::format("hub is up at {}", addr));
            co_return url;
        }
        const bool slept = co_await sleep_for(options.pause);
        (void)slept;  // cancelled: the next probe still answers, and the caller is ending anyway
    }
}

}  // namespace

std::chrono::milliseconds hub_start_wait() {
    return config::env::shortened_wait(HUB_START_WAIT_TEST_VARIABLE, HUB_START_WAIT_TEST_LONGEST)
        .value_or(HUB_START_WAIT);
}

asio::awaitable<Result<std::string>> ensure_hub(const std::optional<std::filesystem::path>& config,
                                                const std::optional<std::string>& agent, StartedHubs& started,
                                                Workers workers) {
    EnsureHubOptions defaults;
    defaults.spawn.started = &started;
    defaults.wait_limit = hub_start_wait();
    defaults.probe = [workers = std::move(workers)](std::string url) { return probe_hub(std::move(url), workers); };
    auto url = co_await ensure_hub(config, agent, std::move(defaults));
    co_return url;
}

asio::awaitable<Result<std::string>> ensure_hub(const std::optional<std::filesystem::path>& config,
                                                const std::optional<std::string>& agent, EnsureHubOptions options) {
    auto loaded = load_config(config);
    if (!loaded) co_return std::move(loaded).error();
    if (agent) {
        auto named = check_agent_name(*loaded, *agent, config);
        if (!named) co_return std::move(named).error();
    }
    auto endpoint = parse_listen_addr(loaded->http_addr.value_or(std::string(DEFAULT_HTTP_ADDR)));
    if (!endpoint) co_return std::move(endpoint).error();
    const std::string addr = hub_link::endpoint_text(*endpoint);
    const std::string url = hub_link::hub_url(*endpoint);

    auto first = co_await options.probe(url);
    if (std::holds_alternative<HubProbe::NotAHub>(first))
        co_return Error{fmt::format(
            "something that is not a quorvex hub is listening on {}. Free that port, or set a different one under "
            "[server] http_addr in {}.",
            addr, describe_config_source(config))};
    if (const auto* running = std::get_if<HubProbe::Running>(&first)) {
        if (running->status.version != PROGRAM_VERSION)
            log::warn(log_targets::AUTOSTART,
                      fmt::format("the hub at {} is running {} but this is {}. It keeps serving the older code until "
                                  "it is restarted \u2014 close every agent, then start one again.",
                                  addr, running->status.version, PROGRAM_VERSION));
        log::info(log_targets::AUTOSTART, fmt::format("using the hub already running at {}", addr));
        co_return url;
    }

    // Refused before it starts: the hub would end at once, and the bridge would wait out the start for nothing.
    if (auto refused = bot_polled_elsewhere(*loaded, addr))
        co_return std::move(*refused).wrap(fmt::format("not starting a hub at {}", addr));

    const auto log = hub_log_path();
    log::info(log_targets::AUTOSTART, fmt::format("no hub running; starting one at {} (log: {})", addr, display(log)));
    auto started = spawn_hub(config, *endpoint, log, loaded->idle_shutdown_secs, options.spawn);
    if (!started) co_return std::move(started).error();
    auto up = co_await wait_for_started_hub(*loaded, url, addr, log, options);
    co_return up;
}

}  // namespace quorvex::autostart
