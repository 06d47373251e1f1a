#pragma once
// The agents of one process: one session per agent name, in registration
// order, and the primary agent used when a request names none. Entries are
// never removed or replaced. One reader-writer lock guards the tables; no
// operation holds it while it waits for anything else.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "async/workers.hpp"
#include "config/config.hpp"
#include "net/http_client.hpp"
#include "registry/supervisor.hpp"
#include "telegram/api/telegram_api.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/session/agent_session.hpp"
#include "telegram/session/poller.hpp"

namespace quorvex {

using SessionPtr = std::shared_ptr<telegram::AgentSession>;

struct RegistryOptions {
    // Where the sessions' Bot API requests go; tests point it at a loopback fake.
    telegram::TelegramApiOptions api;
    telegram::PollerTiming poller;
};

class Registry {
public:
    // A registry holding a session for every agent of `config` and the primary
    // agent computed from it. Starts no poller; cannot fail.
    static std::shared_ptr<Registry> create(const Config& config, std::shared_ptr<telegram::Hub> hub,
                                            std::shared_ptr<net::HttpClient> client, RegistryOptions options = {});

    // Registers every agent of `config` whose name is new, except those named in
    // `held_back`, and returns their new sessions in the configuration's order (it
    // starts no poller: the caller does). Known names keep their sessions unchanged.
    // The primary agent is then recomputed from `config` alone, and may become none.
    std::vector<SessionPtr> add_agents(const Config& config, const std::vector<AgentId>& held_back = {});

    // The registered agent whose bot `token` names (the same bot_key), or none.
    std::optional<AgentId> agent_of_bot(std::string_view token) const;

    // The session of the agent named `name` after AgentId::parse; null when the
    // name does not parse or is not registered.
    SessionPtr get(std::string_view name) const;
    // The primary agent's session, or null.
    SessionPtr primary() const;
    // The registered names in registration order.
    std::vector<std::string> names() const;
    // Every registered session in registration order.
    std::vector<SessionPtr> agents() const;
    // The message for a call that selects no agent, listing the names.
    std::string no_agent_selected_message() const;

    // Starts one detached poller supervisor per registered agent, each on the
    // next of `workers` (see spawn_poller), and returns at once.
    void spawn_pollers(const Workers& workers, const boost::asio::any_io_executor& executor,
                       const SupervisorOptions& options = {}) const;

    Registry(std::shared_ptr<telegram::Hub> hub, std::shared_ptr<net::HttpClient> client, RegistryOptions options);

private:
    const std::shared_ptr<telegram::Hub> hub_;
    const std::shared_ptr<net::HttpClient> client_;
    const RegistryOptions options_;

    mutable std::shared_mutex mutex_;
    std::vector<AgentId> order_;
    std::optional<AgentId> primary_;
    std::unordered_map<AgentId, SessionPtr> agents_;
};

}  // namespace quorvex
