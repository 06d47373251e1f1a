/*
 * Checks three URL helpers: status_url derives the health address from a hub URL, with_agent_query
 * adds an agent parameter, and hub_url prints a listen address as the hub's URL.
 */
#include "hub_link/hub_url.hpp"

#include <gtest/gtest.h>

#include "config/listen_addr.hpp"

namespace quorvex::hub_link {
namespace {

// A literal "/mcp" is stripped only at the very end, repeatedly. A trailing slash or a query stops
// stripping, and "/health" is then appended after it unchanged.
TEST(StatusUrl, TakesEveryTrailingMcpOffAndAppendsHealth) {
    const struct {
        std::string_view hub_url;
        std::string_view expected;
    } cases[] = {
        {"http://127.0.0.1:8787/mcp", "http://127.0.0.1:8787/health"},
        {"http://127.0.0.1:8787/mcp/mcp", "http://127.0.0.1:8787/health"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787/health"},
        {"http://127.0.0.1:8787/mcp/", "http://127.0.0.1:8787/mcp//health"},
        {"http://127.0.0.1:8787/mcp?agent=alice", "http://127.0.0.1:8787/mcp?agent=alice/health"},
        {"http://[::1]:9000/mcp", "http://[::1]:9000/health"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hub_url);
        EXPECT_EQ(status_url(c.hub_url), c.expected);
    }
}

// The parameter is skipped when "agent=" occurs anywhere in the URL, matched case-sensitively,
// including in the path or inside "useragent=". Otherwise it is joined with '?', or with '&' when
// a query is present. The name is appended unencoded, even when empty.
TEST(AgentQuery, AddsTheAgentOnlyWhereNoneIsNamed) {
    const struct {
        std::string_view name;
        std::string url;
        std::optional<std::string> agent;
        std::string_view expected;
    } cases[] = {
        {"plain hub URL", "http://127.0.0.1:8787/mcp", "Bob", "http://127.0.0.1:8787/mcp?agent=Bob"},
        {"URL with a query", "http://h:1/mcp?k=1", "x", "http://h:1/mcp?k=1&agent=x"},
        {"already has agent=", "http://h:1/mcp?agent=y", "x", "http://h:1/mcp?agent=y"},
        {"a parameter named useragent", "http://h:1/mcp?useragent=z", "x", "http://h:1/mcp?useragent=z"},
        {"empty name", "http://h:1/mcp", "", "http://h:1/mcp?agent="},
        {"empty name after a query", "http://h:1/mcp?k=1", "", "http://h:1/mcp?k=1&agent="},
        {"name as typed, not encoded", "http://h:1/mcp", " A b", "http://h:1/mcp?agent= A b"},
        {"no agent", "http://h:1/mcp", std::nullopt, "http://h:1/mcp"},
        {"no agent, a query", "http://h:1/mcp?k=1", std::nullopt, "http://h:1/mcp?k=1"},
        {"agent= in the path counts too", "http://h:1/agent=/mcp", "x", "http://h:1/agent=/mcp"},
        {"the test is case-sensitive", "http://h:1/mcp?AGENT=y", "x", "http://h:1/mcp?AGENT=y&agent=x"},
        {"[::1] host", "http://[::1]:9000/mcp", "k", "http://[::1]:9000/mcp?agent=k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_agent_query(c.url, c.agent), c.expected);
    }
}

// IPv6 hosts are bracketed and printed in compressed form, so [0:0::1] and [::1] give the same
// URL.
TEST(HubUrl, PrintsTheAddressCanonically) {
    EXPECT_EQ(hub_url(*parse_listen_addr("127.0.0.1:8787")), "http://127.0.0.1:8787/mcp");
    EXPECT_EQ(hub_url(*parse_listen_addr("[::1]:9000")), "http://[::1]:9000/mcp");
    EXPECT_EQ(hub_url(*parse_listen_addr("[0:0::1]:9000")), "http://[::1]:9000/mcp");
}

}  // namespace
}  // namespace quorvex::hub_link
