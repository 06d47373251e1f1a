/*
 * Maps agent names to sessions, keeping order_ for registration order and agents_ for lookup.
 * add_agents writes both under the exclusive lock, and every other method reads under the shared
 * lock. Sessions are only added, so a name found in order_ is always in agents_, and at() relies
 * on that. Pollers are started from a copy taken by agents(), after the lock is released.
 */
#include "registry/registry.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "registry/bot_lock.hpp"

namespace quorvex {

Registry::Registry(std::shared_ptr<telegram::Hub> hub, std::shared_ptr<net::HttpClient> client, RegistryOptions options)
    : hub_(std::move(hub)), client_(std::move(client)), options_(std::move(options)) {}

std::shared_ptr<Registry> Registry::create(const Config& config, std::shared_ptr<telegram::Hub> hub,
                                           std::shared_ptr<net::HttpClient> client, RegistryOptions options) {
    // The sessions add_agents returns are dropped here, because create starts no poller.
    auto registry = std::make_shared<Registry>(std::move(hub), std::move(client), std::move(options));
    registry->add_agents(config);
    return registry;
}

std::vector<SessionPtr> Registry::add_agents(const Config& config, const std::vector<AgentId>& held_back) {
    std::vector<SessionPtr> created;
    std::unique_lock lock{mutex_};
    for (const AgentConfig& agent : config.agents) {
        // A known name keeps its session: changed settings wait for a restart.
        if (agents_.contains(agent.name)) continue;
        // A held-back name is not registered at all, so a later add_agents call without it in
        // held_back registers it then.
        if (std::find(held_back.begin(), held_back.end(), agent.name) != held_back.end()) continue;
        auto session = telegram::AgentSession::create(
            agent.name, telegram::TelegramApi{telegram::BotToken{agent.token}, client_, options_.api}, hub_,
            agent.display_name, agent.model, agent.description, options_.poller);
        order_.push_back(agent.name);
        agents_.emplace(agent.name, session);
        created.push_back(std::move(session));
    }
    // The primary agent follows this configuration alone, so a reload can clear it.
    primary_ = config.primary_agent();
    return created;
}

std::optional<AgentId> Registry::agent_of_bot(std::string_view token) const {
    // Bot keys are compared, not tokens, so "123:aaa" and "123:bbb" both give "bot-123" and match.
    // Each session's key is computed again on every call.
    const std::string key = bot_key(token);
    std::shared_lock lock{mutex_};
    for (const AgentId& id : order_)
        if (bot_key(agents_.at(id)->api().token().reveal()) == key) return id;
    return std::nullopt;
}

SessionPtr Registry::get(std::string_view name) const {
    // A name that does not parse returns before the lock is taken.
    auto id = AgentId::parse(name);
    if (!id) return nullptr;
    std::shared_lock lock{mutex_};
    auto found = agents_.find(*id);
    return found == agents_.end() ? nullptr : found->second;
}

SessionPtr Registry::primary() const {
    std::shared_lock lock{mutex_};
    if (!primary_) return nullptr;
    auto found = agents_.find(*primary_);
    return found == agents_.end() ? nullptr : found->second;
}

std::vector<std::string> Registry::names() const {
    std::shared_lock lock{mutex_};
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const AgentId& id : order_) out.push_back(id.str());
    return out;
}

std::vector<SessionPtr> Registry::agents() const {
    std::shared_lock lock{mutex_};
    std::vector<SessionPtr> out;
    out.reserve(order_.size());
    for (const AgentId& id : order_) out.push_back(agents_.at(id));
    return out;
}

std::string Registry::no_agent_selected_message() const {
    // names() takes its own shared lock; this method holds none while it formats.
    return fmt::format("no agent selected. Connect to /mcp/<agent> or /mcp?agent=<name>, where <name> is one of [{}].",
                       fmt::join(names(), ", "));
}

void Registry::spawn_pollers(const Workers& workers, const boost::asio::any_io_executor& executor,
                             const SupervisorOptions& options) const {
    // Taken under the lock, started after it is released.
    for (auto& session : agents()) spawn_poller(workers, executor, std::move(session), options);
}

}  // namespace quorvex
