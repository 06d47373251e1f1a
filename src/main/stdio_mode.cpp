// Stdio mode: one configured agent served over standard input and output, with
// a hub, a registry and that agent's poller of this process's own.

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.hpp"
#include "config/load.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "main/serving_state.hpp"
#include "main/stdio_mode.hpp"
#include "main/task_group.hpp"
#include "mcp/stdio_server.hpp"
#include "registry/bot_lock.hpp"
#include "registry/supervisor.hpp"
#include "server/tool_server.hpp"
#include "telegram/hub/chat_cache_saver.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex {

namespace {

// The configured primary, else the only agent.
Result<AgentId> choose_stdio_agent(const Config& config) {
    if (auto primary = config.primary_agent()) return std::move(*primary);
    if (config.primary || config.agents.empty()) return Error("no agent to run");
    return Error(fmt::format(
        "{} agents are configured ({}), so this command has to be told which one to run as. Add `--agent NAME`; "
        "that also puts them on a shared hub, which is what lets them see each other's messages.",
        config.agents.size(), config.agent_names()));
}

// The MCP service over standard input and output, from the handshake to the end of input.
boost::asio::awaitable<Result<void>> serve_stdio(boost::asio::any_io_executor executor,
                                                 std::shared_ptr<telegram::AgentSession> session, Workers workers) {
    mcp::StdioServer stdio(executor, server::ToolServer::create(std::move(session), nullptr), workers);
    auto started = co_await stdio.start();
    if (!started) {
        // Stopped during the handshake: the process is ending, and nothing failed to start.
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() == boost::asio::cancellation_type::none)
            log::error(log_targets::MAIN, fmt::format("failed to start MCP server: {}", started.error().joined(": ")));
        co_return std::move(started).error();
    }
    // Once started, the service's end is not examined: a transport that fails ends it
    // as the end of input does. Only a failure of the task itself (an exception) is an error.
    auto served = co_await stdio.serve();
    (void)served;
    co_return ok();
}

}  // namespace

boost::asio::awaitable<Result<void>> run_stdio_agent(const Cli& cli, Workers workers) {
    auto config = load_config(cli.config);
    if (!config) co_return std::move(config).error();
    auto chosen = choose_stdio_agent(*config);
    if (!chosen) co_return std::move(chosen).error();
    // This process polls the chosen bot alone: held until the mode returns.
    BotLocks locks{bot_lock_dir(), BotPoller::this_process(std::nullopt)};
    for (const AgentConfig& agent : config->agents) {
        if (agent.name != *chosen) continue;
        auto taken = locks.take(agent);
        if (!taken) co_return std::move(taken).error().error;
    }

    const auto executor = co_await boost::asio::this_coro::executor;
    auto shared = start_serving_state(*config, executor, workers);
    auto session = shared.registry->get(chosen->str());
    if (!session) co_return Error("configured agent missing from registry");

    std::vector<std::string> others;
    for (const auto& agent : config->agents)
        if (agent.name != *chosen) others.push_back(agent.name.str());
    if (!others.empty())
        log::info(log_targets::MAIN,
                  fmt::format("serving {} over stdio; the other configured agents ({}) are not started. Run with "
                              "--hub to have them all share one process and see each other.",
                              *chosen, fmt::join(others, ", ")));

    // Polling starts before the handshake, so the bot is read even if the client never initialises.
    spawn_poller(workers, executor, session);
    TaskGroup tasks;
    tasks.spawn(workers.serial(workers.next(executor)), telegram::save_chat_cache_changes(shared.hub));
    auto serving = serve_stdio(executor, session, workers);
    // Input ends (or the handshake fails), or this task is cancelled (a stop).
    auto result = co_await serve_then_stop(tasks, executor, std::move(serving));
    co_return result;
}

}  // namespace quorvex
