#include "main/config_watcher.hpp"

#include <optional>
#include <system_error>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "config/config.hpp"
#include "config/load.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "text/system_text.hpp"

namespace quorvex {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The file's modification time, following links; none when it cannot be read.
std::optional<fs::file_time_type> modified_time(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

// The new names of `config` that must not be polled here, each said in one WARN: a
// running agent's bot under a new name (a rename, which this watcher never applies), or
// a bot another process polls. The bots of the others are locked for this hub.
std::vector<AgentId> held_back_agents(const Config& config, const std::string& shown, const Registry& registry,
                                      BotLocks* locks) {
    std::vector<AgentId> held_back;
    for (const AgentConfig& agent : config.agents) {
        if (registry.get(agent.name.str())) continue;
        if (const auto running = registry.agent_of_bot(agent.token)) {
            log::warn(log_targets::MAIN,
                      fmt::format("{} names a new agent {} with the bot of the running agent {}; it is not added, "
                                  "since two pollers of one bot each miss part of its messages. Renaming an agent "
                                  "takes a hub restart",
                                  shown, agent.name, *running));
            held_back.push_back(agent.name);
            continue;
        }
        if (!locks) continue;
        if (auto taken = locks->take(agent); !taken) {
            log::warn(log_targets::MAIN, fmt::format("{} names a new agent {}, which is not added: {}", shown,
                                                     agent.name, taken.error().error.joined(": ")));
            held_back.push_back(agent.name);
        }
    }
    return held_back;
}

// Loads the changed file and starts what is new in it.
void reload(const fs::path& path, Registry& registry, const Workers& workers, const asio::any_io_executor& executor,
            const SupervisorOptions& poller, BotLocks* bot_locks) {
    const std::string shown = display(path);
    auto config = load_config(path);
    if (!config) {
        // load_config keeps tokens out of its texts, also where it quotes a line of the file.
        log::warn(log_targets::MAIN,
                  fmt::format("{} changed but no longer parses ({}); leaving the running agents as they "
                              "are until it does",
                              shown, config.error().joined(": ")));
        return;
    }
    const auto held_back = held_back_agents(*config, shown, registry, bot_locks);
    for (auto& session : registry.add_agents(*config, held_back)) {
        const std::string name = session->name().str();
        log::info(log_targets::MAIN,
                  fmt::format("picked up new agent {} from {} — reachable now at /mcp?agent={}", name, shown, name));
        spawn_poller(workers, executor, std::move(session), poller);
    }
}

}  // namespace

asio::awaitable<void> watch_config(fs::path path, std::shared_ptr<Registry> registry, ConfigWatchOptions options,
                                   Workers workers, std::shared_ptr<BotLocks> bot_locks) {
    const auto executor = co_await asio::this_coro::executor;
    std::optional<fs::file_time_type> last_modified = modified_time(path);
    for (;;) {
        const bool slept = co_await sleep_for(options.interval);
        if (!slept) co_return;  // the runtime is shutting down

        const auto now = modified_time(path);
        if (!now) continue;  // missing or unreadable for now: wait for it to come back
        if (last_modified == now) continue;
        // Taken before the reload, so one change is acted on once, whatever the outcome.
        last_modified = now;
        reload(path, *registry, workers, executor, options.poller, bot_locks.get());
    }
}

}  // namespace quorvex
