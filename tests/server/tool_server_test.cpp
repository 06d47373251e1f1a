// Which agent a call runs as, and what the catalogue answers before any body runs.

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace quorvex::testing {
namespace {

using server::ToolServer;

// Only the exact lowercase key "agent" counts, and its value is kept as written: it is not
// percent-decoded, '+' is not turned into a space, spaces are not trimmed, and text after a second
// '=' stays in the value. An empty value is skipped, so "agent=&agent=bob" yields "bob".
TEST(AgentFromQuery, TakesTheFirstNonEmptyAgentValueAsWritten) {
    struct Case {
        std::string_view query;
        std::optional<std::string> agent;
    };
    const Case cases[] = {
        {"agent=bob", "bob"},        {"agent=&agent=bob", "bob"},   {"foo&agent=bob", "bob"},
        {"Agent=bob", std::nullopt}, {"agents=bob", std::nullopt},  {"agent=b%6Fb", "b%6Fb"},
        {"agent=bob=x", "bob=x"},    {"agent=a+b", "a+b"},          {"", std::nullopt},
        {"agent=", std::nullopt},    {"x=1&agent= Bob &", " Bob "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(server::agent_from_query(c.query), c.agent);
    }
}

// Builds registries on the fixture's own hub and client, so every agent in them talks to the fake
// Bot API.
class Binding : public ToolFixture {
protected:
    // Each agent gets the token "1:" plus its name; a primary is set only when one is passed.
    std::shared_ptr<Registry> registry(std::vector<std::string> names, std::optional<std::string> primary) {
        Config config;
        for (auto& name : names)
            config.agents.push_back(
                AgentConfig{*AgentId::parse(name), "1:" + name, std::nullopt, std::nullopt, std::nullopt});
        if (primary) config.primary = *AgentId::parse(*primary);
        RegistryOptions options;
        options.api.api_base = fake_.base_url();
        return Registry::create(config, hub_, client_, options);
    }
};

TEST_F(Binding, ChoosesTheAgentByTheRulesInOrder) {
    const auto two = registry({"alice", "bob"}, std::nullopt);
    const auto with_primary = registry({"alice", "bob"}, "bob");
    const auto single = registry({"carol"}, std::nullopt);
    // Four bindings are covered: a fixed session with a registry, a registry alone, a registry
    // with a primary, and neither.
    const auto fixed = ToolServer::create(two->get("alice"), two);
    const auto routed = ToolServer::create(nullptr, two);
    const auto routed_primary = ToolServer::create(nullptr, with_primary);
    const auto routed_single = ToolServer::create(nullptr, single);
    const auto empty = ToolServer::create(nullptr, nullptr);
    const std::string none_selected = two->no_agent_selected_message();

    struct Case {
        std::string_view name;
        std::shared_ptr<ToolServer> server;
        mcp::CallContext context;
        std::string agent;  // empty: an error is expected
        mcp::RpcError error{};
    };
    // A fixed session wins over any query. Next comes the query's agent value, which the registry
    // lowercases but never decodes; an unknown name is a -32602 error rather than a fall-back to
    // the primary. With no usable key, the primary is used, and a lone agent counts as one. With
    // several agents and no primary the answer is -32602. Without a registry it is -32603.
    const Case cases[] = {
        {"fixed agent ignores the query", fixed, over_http("/mcp/alice?agent=bob"), "alice"},
        {"fixed agent over stdio", fixed, {}, "alice"},
        {"query is lowercased by the registry", routed, over_http("/mcp?agent=Bob"), "bob"},
        {"empty value passed over", routed, over_http("/mcp?agent=&agent=bob"), "bob"},
        {"unknown agent, raw value shown",
         routed_primary,
         over_http("/mcp?agent=Zed"),
         "",
         {-32602, "unknown agent \"Zed\". " + with_primary->no_agent_selected_message()}},
        {"not decoded, no fall-back to primary",
         routed_primary,
         over_http("/mcp?agent=b%6Fb"),
         "",
         {-32602, "unknown agent \"b%6Fb\". " + with_primary->no_agent_selected_message()}},
        {"value with =",
         routed_primary,
         over_http("/mcp?agent=bob=x"),
         "",
         {-32602, "unknown agent \"bob=x\". " + with_primary->no_agent_selected_message()}},
        {"key in another case uses the primary", routed_primary, over_http("/mcp?Agent=alice"), "bob"},
        {"no query uses the primary", routed_primary, over_http("/mcp"), "bob"},
        {"stdio uses the primary", routed_primary, {}, "bob"},
        {"a single agent is the primary", routed_single, over_http("/mcp"), "carol"},
        {"several agents, no primary", routed, over_http("/mcp?x=1"), "", {-32602, none_selected}},
        {"no agents at all", empty, over_http("/mcp?agent=alice"), "", {-32603, "server has no agents configured"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // resolve_agent is called directly, so only binding is tested and no tool body or Bot API
        // call runs.
        auto session = c.server->resolve_agent(c.context);
        if (c.agent.empty()) {
            ASSERT_FALSE(session);
            EXPECT_EQ(server::rpc_error(session.error()), c.error);
        } else {
            ASSERT_TRUE(session) << session.error().text();
            EXPECT_EQ((*session)->name().str(), c.agent);
        }
    }
}

// The catalogue needs no agent: a server with neither session nor registry still lists all eleven
// tools, in alphabetical order.
TEST_F(Binding, CatalogueListsElevenToolsByNameWithTheirRecords) {
    const auto server = ToolServer::create(nullptr, nullptr);
    std::vector<std::string> names;
    for (const auto& tool : server->list_tools()) {
        if (tool.name == "whoami") {
            EXPECT_EQ(tool.input_schema.dump(), R"({"properties":{},"type":"object"})");
        }
        names.push_back(tool.name);
        EXPECT_FALSE(tool.description.empty());
        EXPECT_EQ(tool.input_schema.at("type"), "object");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"announce", "get_chat", "get_conversation", "list_agents", "list_chats",
                                               "mention", "react", "search_messages", "send_message", "wait_for_reply",
                                               "whoami"}));
    const auto info = server->server_info();
    EXPECT_EQ(info.name, "quorvex");
    EXPECT_EQ(info.version, "0.5.0");
    // This pins the length of the instructions text exactly, so any edit to that text must change
    // this number too.
    EXPECT_EQ(info.instructions->size(), 2364u);
}

// Checks run in this order: an exact, case-sensitive tool name, then argument parsing, then agent
// resolution. For example, get_chat with chat_id true fails on parsing even though no agent
// exists, while list_chats ignores its stray argument and gets as far as the -32603 agent error.
TEST_F(Binding, NameThenArgumentsThenAgentDecideTheError) {
    const auto empty = ToolServer::create(nullptr, nullptr);
    struct Case {
        std::string_view name;
        std::string tool;
        std::optional<nlohmann::json> arguments;
        mcp::RpcError error;
    };
    const Case cases[] = {
        {"name in another case", "Send_Message", nlohmann::json::object(), {-32602, "tool not found"}},
        {"trailing space", "whoami ", std::nullopt, {-32602, "tool not found"}},
        {"no arguments member",
         "send_message",
         std::nullopt,
         {-32602, "failed to deserialize parameters: missing field `text`"}},
        {"arguments read before the agent",
         "get_chat",
         nlohmann::json{{"chat_id", true}},
         {-32602, "failed to deserialize parameters: expected an integer or numeric string, got true"}},
        {"then the agent", "send_message", nlohmann::json{{"text", "hi"}}, {-32603, "server has no agents configured"}},
        {"arguments of a bare tool are ignored",
         "list_chats",
         nlohmann::json{{"x", 1}},
         {-32603, "server has no agents configured"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A nullopt here stands for a request with no arguments member at all, which send_message
        // rejects for its missing text.
        auto result = run_with_deadline(ctx_, empty->call_tool(c.tool, c.arguments, {}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace
}  // namespace quorvex::testing
