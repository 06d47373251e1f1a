// Hub mode: one process owns every agent's poller and the one conversation log,
// and serves MCP for all of them over HTTP.

#include "main/hub_mode.hpp"

#include <chrono>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "config/config.hpp"
#include "config/listen_addr.hpp"
#include "config/load.hpp"
#include "config/paths.hpp"
#include "hub_front/front_state.hpp"
#include "hub_link/hub_url.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "main/serving_state.hpp"
#include "main/task_group.hpp"
#include "registry/bot_lock.hpp"
#include "telegram/hub/chat_cache_saver.hpp"
#include "telegram/hub/hub.hpp"
#include "text/system_text.hpp"

namespace quorvex {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The mode's address, except that the default gives way to a configured one.
// A default typed out on the command line cannot be told from it, and gives way too.
std::string listen_addr_text(const RunMode::Hub& mode, const Config& config) {
    if (mode.addr == DEFAULT_HTTP_ADDR && config.http_addr) return *config.http_addr;
    return mode.addr;
}

// A listener of our own on `endpoint`: a second hub on a taken address must fail here.
Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
    tcp::acceptor listener{executor};
    boost::system::error_code ec;
    listener.open(endpoint.protocol(), ec);
    // Only lets a restarted hub reuse a port whose old connections linger; a live listener still refuses us.
    if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return os_error(ec.value()).wrap(fmt::format("binding {}", hub_link::endpoint_text(endpoint)));
    return listener;
}

// How long a hub that has just bound its address waits for the bots of the hub that
// had it before: that one has closed its listener and is ending (an idle exit, a stop),
// and its shutdown is bounded by a few seconds; well inside a bridge's start wait.
constexpr std::chrono::seconds HANDOVER_WAIT{10};
constexpr std::chrono::milliseconds HANDOVER_PAUSE{100};

// The lock of every configured agent's bot for this hub at `addr`. Taken after the
// listener is bound, so that of hubs started at once the port alone picks the one that
// serves: the others end at their bind, before they ask for any bot.
asio::awaitable<Result<std::shared_ptr<BotLocks>>> lock_bots(const Config& config, const std::string& addr) {
    auto locks = std::make_shared<BotLocks>(bot_lock_dir(), BotPoller::this_process(addr));
    const auto give_up = std::chrono::steady_clock::now() + HANDOVER_WAIT;
    for (const AgentConfig& agent : config.agents) {
        for (;;) {
            auto taken = locks->take(agent);
            if (taken) break;
            BotRefusal refusal = std::move(taken).error();
            const bool ending = refusal.held && refusal.poller && refusal.poller->hub_addr == addr;
            if (!ending || std::chrono::steady_clock::now() >= give_up) co_return std::move(refusal.error);
            const bool slept = co_await sleep_for(HANDOVER_PAUSE);
            if (!slept) co_return std::move(refusal.error);  // shutting down before it started
        }
    }
    co_return locks;
}

// The tasks that run for the life of the hub: pollers, the chat cache's saver, then the watchers that apply.
// All but the pollers are `tasks`, stopped when the hub stops.
void start_background(TaskGroup& tasks, const Workers& workers, const asio::any_io_executor& executor,
                      const std::shared_ptr<Registry>& registry, const std::shared_ptr<telegram::Hub>& hub,
                      const std::shared_ptr<hub_front::FrontState>& front,
                      const std::optional<std::filesystem::path>& config_path, std::optional<std::uint64_t> idle_limit,
                      const std::shared_ptr<BotLocks>& bot_locks, const HubModeOptions& options) {
    registry->spawn_pollers(workers, executor, options.poller);
    const auto next = [&] { return workers.serial(workers.next(executor)); };
    tasks.spawn(next(), telegram::save_chat_cache_changes(hub));
    // An environment configuration names no file, and nothing is watched.
    if (auto watched = resolve_config_path(config_path))
        tasks.spawn(next(), watch_config(std::move(*watched), registry, options.watch, workers, bot_locks));
    if (idle_limit) tasks.spawn(next(), idle_shutdown_watch(*idle_limit, hub, front, options.idle));
}

}  // namespace

asio::awaitable<Result<void>> run_hub(const std::optional<std::filesystem::path>& config_path, const RunMode::Hub& mode,
                                      HubModeOptions options, Workers workers) {
    auto config = load_config(config_path);
    if (!config) co_return std::move(config).error();
    log::info(log_targets::MAIN, fmt::format("loaded {}", describe_config_source(config_path)));

    auto address = parse_listen_addr(listen_addr_text(mode, *config));
    if (!address) co_return std::move(address).error();
    const std::optional<std::uint64_t> idle_limit =
        mode.idle_shutdown_secs ? mode.idle_shutdown_secs : config->idle_shutdown_secs;

    const auto executor = co_await asio::this_coro::executor;
    auto shared = start_serving_state(*config, executor, workers, options.registry);

    auto listener = bind_listener(executor, *address);
    if (!listener) co_return std::move(listener).error();
    boost::system::error_code ec;
    const auto bound = listener->local_endpoint(ec);
    auto locks = co_await lock_bots(*config, hub_link::endpoint_text(ec ? *address : bound));
    if (!locks) co_return std::move(locks).error();

    // The front's client table and idle state: kept by the HTTP front, watched by the idle watcher.
    auto front = std::make_shared<hub_front::FrontState>();
    TaskGroup tasks;
    start_background(tasks, workers, executor, shared.registry, shared.hub, front, config_path, idle_limit, *locks,
                     options);
    // Connections go to the workers in turn; each MCP session's own work stays serial.
    options.server.server.workers = workers;
    options.server.endpoint.workers = workers;

    // Made first and passed after: GCC 12 mis-pairs the frame's new and delete otherwise.
    auto serving = hub_front::serve_hub(std::move(*listener), std::move(shared.registry), std::move(front),
                                        std::move(options.server));
    // Serving fails, or this task is cancelled (a stop).
    auto result = co_await serve_then_stop(tasks, executor, std::move(serving));
    co_return result;
}

}  // namespace quorvex
