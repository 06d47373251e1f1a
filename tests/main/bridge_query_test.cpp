// The agent goes into the hub URL's query only when no "agent=" is there yet.
#include <gtest/gtest.h>

#include "main/bridge_query.hpp"

namespace quorvex {
namespace {

// One row: the URL passed in, the optional agent name, and the exact URL expected back.
struct QueryCase {
    std::string_view name;
    std::string url;
    // Empty means no agent is given, and the URL must come back unchanged.
    std::optional<std::string> agent;
    std::string expected;
};

TEST(BridgeQuery, AgentJoinsTheQueryAsTyped) {
    // Per these rows, "agent=" anywhere in the URL, even inside "useragent=" or in the path,
    // blocks the addition. Otherwise "agent=" plus the name, exactly as given, is joined with '?'
    // when the URL has no query and with '&' when it has one.
    const QueryCase cases[] = {
        {"no query: '?'", "http://127.0.0.1:8787/mcp", "Bob", "http://127.0.0.1:8787/mcp?agent=Bob"},
        {"a query already: '&'", "http://127.0.0.1:8787/mcp?k=1", "x", "http://127.0.0.1:8787/mcp?k=1&agent=x"},
        {"agent= already there", "http://127.0.0.1:8787/mcp?agent=y", "x", "http://127.0.0.1:8787/mcp?agent=y"},
        {"useragent= counts as agent=", "http://h:1/mcp?useragent=z", "x", "http://h:1/mcp?useragent=z"},
        {"agent= in the path counts too", "http://h:1/agent=/mcp", "x", "http://h:1/agent=/mcp"},
        {"the test is case-sensitive", "http://h:1/mcp?AGENT=y", "x", "http://h:1/mcp?AGENT=y&agent=x"},
        {"empty name, no query", "http://h:1/mcp", "", "http://h:1/mcp?agent="},
        {"empty name, a query", "http://h:1/mcp?k=1", "", "http://h:1/mcp?k=1&agent="},
        {"not trimmed, not escaped", "http://h:1/mcp", " Bob &x", "http://h:1/mcp?agent= Bob &x"},
        {"no agent", "http://h:1/mcp", std::nullopt, "http://h:1/mcp"},
        {"no agent, a query", "http://h:1/mcp?k=1", std::nullopt, "http://h:1/mcp?k=1"},
        {"[::1] host", "http://[::1]:9000/mcp", "k", "http://[::1]:9000/mcp?agent=k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // with_agent_query returns the whole URL, so the comparison covers every character,
        // brackets of an IPv6 host included.
        EXPECT_EQ(with_agent_query(c.url, c.agent), c.expected);
    }
}

}  // namespace
}  // namespace quorvex
