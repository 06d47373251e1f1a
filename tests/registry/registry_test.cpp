/*
 * Tests how the registry builds agent sessions from a Config: which agents it registers and in
 * what order, which one becomes the primary, what later configurations add, and how lookups read a
 * name. The fixture shares one Hub and one HttpClient across the registries it makes. The
 * HttpClient sits on an io_context that this file never runs, so only the registry's synchronous
 * behaviour is checked. The helpers turn rows of Agent into a Config, and sessions into name
 * strings, so each case compares plain values.
 */
#include "registry/registry.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quorvex {
namespace {

// One configured agent as a short row. The token defaults to "1:token" and the model to none, so a
// case can list an agent by its name alone, as {"planner"}.
struct Agent {
    std::string name;
    std::string token = "1:token";
    std::optional<std::string> model{};
};

// Makes one AgentConfig per row, in row order, and leaves its three nullopt slots unset.
// AgentId::parse is dereferenced unchecked, so every name here must parse, including a primary
// such as "ghost" that names no agent.
Config make_config(const std::vector<Agent>& agents, std::optional<std::string> primary = std::nullopt) {
    Config config;
    for (const Agent& a : agents)
        config.agents.push_back(AgentConfig{*AgentId::parse(a.name), a.token, std::nullopt, a.model, std::nullopt});
    if (primary) config.primary = *AgentId::parse(*primary);
    return config;
}

// Keeps the order of the sessions, so comparing with a case's names also checks the order in which
// agents were registered.
std::vector<std::string> names_of(const std::vector<SessionPtr>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s->name().str());
    return out;
}

// Turns the primary session pointer into its name, or nullopt when there is none, so EXPECT_EQ can
// compare it with a case.
std::optional<std::string> primary_name(const Registry& registry) {
    auto p = registry.primary();
    return p ? std::optional<std::string>(p->name().str()) : std::nullopt;
}

struct RegistryTest : ::testing::Test {
    boost::asio::io_context ctx;
    std::shared_ptr<telegram::Hub> hub = std::make_shared<telegram::Hub>();
    std::shared_ptr<net::HttpClient> client = net::HttpClient::create(ctx.get_executor());

    // Every registry made in one test shares the fixture's hub and client.
    std::shared_ptr<Registry> make(const Config& config) { return Registry::create(config, hub, client); }
};

// The primary rule: a configured primary that names a listed agent wins. With no primary
// configured, a single agent becomes the primary, while two or more leave none. A primary naming
// no listed agent leaves none, even when there is only one agent it could fall back to.
TEST_F(RegistryTest, PrimaryAgentRule) {
    struct Case {
        std::string_view name;
        std::vector<Agent> agents;
        std::optional<std::string> primary;
        std::vector<std::string> names;
        std::optional<std::string> expected_primary;
    } cases[] = {
        {"configured primary", {{"planner"}, {"reviewer"}}, "reviewer", {"planner", "reviewer"}, "reviewer"},
        {"the only agent", {{"solo"}}, std::nullopt, {"solo"}, "solo"},
        {"several without primary", {{"a"}, {"b"}}, std::nullopt, {"a", "b"}, std::nullopt},
        {"a primary naming no agent has no fall-back", {{"solo"}}, "ghost", {"solo"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto registry = make(make_config(c.agents, c.primary));
        EXPECT_EQ(registry->names(), c.names);
        // Both names() and agents() must follow configuration order.
        EXPECT_EQ(names_of(registry->agents()), c.names);
        EXPECT_EQ(primary_name(*registry), c.expected_primary);
    }
}

TEST_F(RegistryTest, NoAgentSelectedMessageListsTheNames) {
    auto registry = make(make_config({{"planner"}, {"reviewer"}}));
    // The names appear in brackets, separated by a comma and a space, in configuration order.
    EXPECT_EQ(registry->no_agent_selected_message(),
              "no agent selected. Connect to /mcp/<agent> or /mcp?agent=<name>, where <name> is one of "
              "[planner, reviewer].");
}

TEST_F(RegistryTest, AddAgentsRegistersOnlyNewNamesAndRecomputesThePrimary) {
    auto registry = make(make_config({{"a"}, {"b"}}, "a"));
    // Kept so the test can show later that add_agents reuses this session rather than replacing
    // it.
    const auto a_before = registry->get("a");
    ASSERT_NE(a_before, nullptr);

    // New names come back as fresh sessions; the primary follows this configuration alone.
    auto added = registry->add_agents(make_config({{"a"}, {"b"}, {"c"}}));
    EXPECT_EQ(names_of(added), std::vector<std::string>{"c"});
    EXPECT_EQ(registry->names(), (std::vector<std::string>{"a", "b", "c"}));
    // This configuration lists three agents and no primary, so the primary becomes none, although
    // the first configuration named "a".
    EXPECT_EQ(primary_name(*registry), std::nullopt);
    // Pointer equality: the existing session object is still the one registered.
    EXPECT_EQ(registry->get("a"), a_before);

    // A configuration that lists only d makes d the primary; a, b, c stay.
    added = registry->add_agents(make_config({{"d"}}));
    EXPECT_EQ(names_of(added), std::vector<std::string>{"d"});
    EXPECT_EQ(registry->names(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A configuration with "d" alone falls under the single-agent rule, so d becomes the primary
    // even though the registry now holds four agents.
    EXPECT_EQ(primary_name(*registry), "d");
}

// Adding a name that is already registered, with a new token and model, adds nothing and keeps the
// first token and model.
TEST_F(RegistryTest, ChangedSettingsOfAKnownAgentAreIgnored) {
    auto registry = make(make_config({{"planner", "1:old", "m1"}}));
    auto added = registry->add_agents(make_config({{"planner", "2:new", "m2"}}));
    EXPECT_TRUE(added.empty());
    auto planner = registry->get("planner");
    ASSERT_NE(planner, nullptr);
    EXPECT_EQ(planner->model(), "m1");
    EXPECT_EQ(planner->api().token().reveal(), "1:old");
    EXPECT_EQ(registry->agents().size(), 1u);
}

// The query is parsed as an AgentId. Surrounding spaces are trimmed and case is folded, so "
// Planner " finds planner. An inner space, punctuation, an empty string or an unknown name finds
// nothing.
TEST_F(RegistryTest, GetReadsTheNameAsAnAgentId) {
    auto registry = make(make_config({{"planner"}, {"reviewer"}}));
    struct Case {
        std::string_view query;
        std::optional<std::string> found;
    } cases[] = {
        {" Planner ", "planner"},   {"REVIEWER", "reviewer"}, {"plan ner", std::nullopt},
        {"planner!", std::nullopt}, {"", std::nullopt},       {"writer", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto session = registry->get(c.query);
        // Reduced to an optional name so that a miss compares as nullopt.
        EXPECT_EQ(session ? std::optional<std::string>(session->name().str()) : std::nullopt, c.found);
    }
}

}  // namespace
}  // namespace quorvex
