// load_config: the one source of the configuration, then the checks over all agents.
#include <algorithm>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/config_file.hpp"
#include "config/environment.hpp"
#include "config/load.hpp"
#include "config/paths.hpp"
#include "config/token_characters.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "text/shown_value.hpp"
#include "text/system_text.hpp"
#include "text/unsigned_decimal.hpp"

namespace quorvex {

namespace {

// For example, numbered(3, "TOKEN") gives "TELEGRAM_AGENT_3_TOKEN".
std::string numbered(std::size_t n, std::string_view suffix) { return fmt::format("TELEGRAM_AGENT_{}_{}", n, suffix); }

// Settings that both environment forms share.
void read_environment_settings(Config& config) {
    // This is assigned even when the variable is unset, which leaves http_addr empty.
    config.http_addr = config::env::get("TELEGRAM_MCP_HTTP_ADDR");
    if (auto idle = config::env::get("TELEGRAM_IDLE_SHUTDOWN_SECS")) {
        // A value that does not parse is ignored without a message, leaving idle_shutdown_secs as
        // it was.
        if (auto secs = parse_u64(*idle)) config.idle_shutdown_secs = *secs;
    }
}

std::vector<AgentConfig> numbered_agents() {
    std::vector<AgentConfig> agents;
    // Numbering starts at 1 and stops at the first n without a token, so with agents 1 and 3 set,
    // only agent 1 is read.
    for (std::size_t n = 1;; ++n) {
        auto token = config::env::get(numbered(n, "TOKEN"));
        if (!token) break;  // a gap ends the numbering
        // Without a NAME variable the agent is called "agent<n>", for example "agent2".
        const std::string raw = config::env::get(numbered(n, "NAME")).value_or(fmt::format("agent{}", n));
        auto name = AgentId::parse(raw);
        if (!name) {
            log::warn(log_targets::CONFIG,
                      fmt::format("skipping TELEGRAM_AGENT_{}: invalid name {}", n, shown_value(raw)));
            // A bad name drops only this agent; the loop still goes on to n+1.
            continue;
        }
        // The display name is copied before the next line moves the id out of the optional.
        std::string display_name = name->str();
        agents.push_back(AgentConfig{std::move(*name), std::move(*token), std::move(display_name),
                                     config::env::get(numbered(n, "MODEL")),
                                     config::env::get(numbered(n, "DESCRIPTION"))});
    }
    return agents;
}

Result<Config> environment_config() {
    Config config;
    // The numbered form wins whenever it yields at least one agent; if every numbered agent was
    // skipped, the single-token form is tried next.
    config.agents = numbered_agents();
    if (!config.agents.empty()) {
        if (auto primary = config::env::get("TELEGRAM_PRIMARY_AGENT")) {
            // An unparsable primary is dropped here; check() only verifies that a parsed primary
            // names a configured agent.
            if (auto id = AgentId::parse(*primary)) config.primary = std::move(*id);
        }
        read_environment_settings(config);
        return config;
    }
    auto token = config::env::get("TELEGRAM_BOT_TOKEN");
    // There is neither a numbered nor a single token, so the caller gets the setup message.
    if (!token) return no_tokens_error();
    auto raw_name = config::env::get("TELEGRAM_AGENT_NAME");
    // An invalid or missing name falls back to "default", but the raw text is still passed as the
    // display name unchanged.
    Result<AgentId> name = raw_name ? AgentId::parse(*raw_name) : AgentId::parse("default");
    if (!name) name = AgentId::parse("default");
    config.agents.push_back(AgentConfig{std::move(*name), std::move(*token), std::move(raw_name),
                                        config::env::get("TELEGRAM_AGENT_MODEL"),
                                        config::env::get("TELEGRAM_AGENT_DESCRIPTION")});
    read_environment_settings(config);
    return config;
}

// Joins, in configuration order, the names of every agent holding this token, for example
// "planner, reviewer".
std::string names_with_token(const Config& config, const std::string& token) {
    std::string out;
    for (const auto& a : config.agents) {
        if (a.token != token) continue;
        if (!out.empty()) out += ", ";
        out += a.name.str();
    }
    return out;
}

// Checks run in a fixed order and the first failure is returned: no agents, duplicate names, token
// characters, shared tokens, then the primary. Token characters come before sharing, so a pasted
// blank is reported as such.
Result<void> check(const Config& config) {
    if (config.agents.empty())
        return Error{
            fmt::format("no agents configured: set TELEGRAM_BOT_TOKEN, or list agents in a config file (--config {})",
                        config::CONFIG_FILE_NAME)};
    // Each agent is compared with those after it, so the name reported is the first one that
    // recurs later.
    for (auto a = config.agents.begin(); a != config.agents.end(); ++a)
        if (std::any_of(a + 1, config.agents.end(), [&](const AgentConfig& b) { return b.name == a->name; }))
            return Error{fmt::format("agent name {} is used more than once; names must be unique", a->name.debug())};
    for (const auto& agent : config.agents)
        if (auto usable = config::check_token_characters(agent.name, agent.token); !usable)
            return std::move(usable).error();
    for (auto a = config.agents.begin(); a != config.agents.end(); ++a)
        if (std::any_of(a + 1, config.agents.end(), [&](const AgentConfig& b) { return b.token == a->token; }))
            return Error{
                fmt::format("agents [{}] share one bot token. Telegram allows only one poller per token, so they would "
                            "continuously disconnect each other \u2014 give each agent its own bot via @BotFather.",
                            names_with_token(config, a->token))};
    // An unset primary passes; a set one must equal some agent's name.
    if (config.primary && std::none_of(config.agents.begin(), config.agents.end(),
                                       [&](const AgentConfig& a) { return a.name == *config.primary; }))
        return Error{fmt::format("primary agent {} is not one of the configured agents ({})", config.primary->debug(),
                                 config.agent_names())};
    return ok();
}

}  // namespace

Error no_tokens_error() {
    // The message points at the place a new file would go, whether or not that file exists yet.
    const std::filesystem::path path = config::default_config_file();
    return Error{fmt::format("no bot tokens configured.\n"
                             "\n"
                             "Create {} with one entry per bot:\n"
                             "\n"
                             "[[agents]]\n"
                             "name = \"planner\"\n"
                             "token = \"123456:AA...\"   # from @BotFather\n"
                             "model = \"...\"\n"
                             "\n"
                             "Then point each MCP client at `quorvex --agent planner`.",
                             display(path))};
}

Result<Config> load_config(const std::optional<std::filesystem::path>& explicit_path) {
    auto path = resolve_config_path(explicit_path);
    // A resolved path reads only the file; otherwise only the environment is read, and the two are
    // never merged.
    Result<Config> config = path ? read_config_file(*path) : environment_config();
    if (!config) return config;
    // The whole-configuration checks apply equally to both sources.
    if (auto checked = check(*config); !checked) return std::move(checked).error();
    return config;
}

}  // namespace quorvex
