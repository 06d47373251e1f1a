#include "hub_front/hub_router.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "hub_front/hub_front.hpp"

namespace quorvex::testing::hub_front {
namespace {

// Rows run in order against one hub; the client table is checked after each.
// Agents alice and bob have endpoints of their own; carol is added after the
// start; bob is the primary agent, so the routing endpoint answers as bob
// unless the path or the query names an agent.
TEST_F(HubFront, RouterTable) {
    start();
    registry_->add_agents(agents_config({"alice", "bob", "carol"}, "bob"));
    const std::string P = std::to_string(port_);
    const std::string local = "localhost:" + P;
    const auto line = [](std::size_t clients) {
        return fmt::format("quorvex 0.5.0 agents=[alice, bob, carol] clients={} idle_after=- idle_for=-\n", clients);
    };
    const std::optional<std::string> no_host;
    // What whoami answers when the path names no registered agent.
    const auto unknown = [](std::string_view name) {
        return fmt::format(
            R"(error: {{"error":{{"code":-32602,"message":"unknown agent \"{}\". no agent selected. Connect )"
            R"(to /mcp/<agent> or /mcp?agent=<name>, where <name> is one of [alice, bob, carol]."}},"id":2,)"
            R"("jsonrpc":"2.0"}})",
            name);
    };
    const std::string foreign_host =
        R"({"error":{"code":-32000,"message":"Forbidden: requests addressed to this Host are not accepted"},)"
        R"("id":null,"jsonrpc":"2.0"})";
    const std::string foreign_origin =
        R"({"error":{"code":-32000,"message":"Forbidden: requests from this Origin are not accepted"},)"
        R"("id":null,"jsonrpc":"2.0"})";

    struct Case {
        std::string_view name;
        bhttp::verb method;
        std::string path;
        std::optional<std::string> host;
        std::string origin;
        unsigned status;
        std::string allow;
        std::string body;   // for the non-MCP routes: the whole body
        std::string agent;  // for the MCP routes: who answered whoami ("" when refused)
        std::set<std::uint32_t> clients;
    } cases[] = {
        // MCP endpoints: a session opened, then whoami in it.
        {"agent endpoint", bhttp::verb::post, "/mcp/alice", local, "", 200, "", "", "alice", {}},
        {"agent endpoint ignores the query",
         bhttp::verb::post,
         "/mcp/alice?agent=carol",
         local,
         "",
         200,
         "",
         "",
         "alice",
         {}},
        {"below an agent endpoint", bhttp::verb::post, "/mcp/alice/x", local, "", 200, "", "", "alice", {}},
        {"agent endpoint with a slash", bhttp::verb::post, "/mcp/alice/", local, "", 200, "", "", "alice", {}},
        {"second agent endpoint", bhttp::verb::post, "/mcp/bob", local, "", 200, "", "", "bob", {}},
        // Below /mcp, a path that names an agent without an endpoint of its own is served
        // as that agent while one of that name is registered, never as the primary
        // agent or as one the query names.
        {"a longer name is no agent", bhttp::verb::post, "/mcp/alicex", local, "", 200, "", "", unknown("alicex"), {}},
        {"a longer name does not follow its query",
         bhttp::verb::post,
         "/mcp/alicex?agent=carol",
         local,
         "",
         200,
         "",
         "",
         unknown("alicex"),
         {}},
        {"a misspelt name", bhttp::verb::post, "/mcp/bbo", local, "", 200, "", "", unknown("bbo"), {}},
        {"below a misspelt name", bhttp::verb::post, "/mcp/bbo/x", local, "", 200, "", "", unknown("bbo"), {}},
        {"an ampersand is part of the name",
         bhttp::verb::post,
         "/mcp/bob&agent=alice",
         local,
         "",
         200,
         "",
         "",
         unknown("bob%26agent=alice"),
         {}},
        {"routing endpoint with a slash", bhttp::verb::post, "/mcp/", local, "", 200, "", "", "bob", {}},
        {"routing endpoint with a slash, by query",
         bhttp::verb::post,
         "/mcp/?agent=alice",
         local,
         "",
         200,
         "",
         "",
         "alice",
         {}},
        {"a name in capitals, as the query reads it",
         bhttp::verb::post,
         "/mcp/ALICE",
         local,
         "",
         200,
         "",
         "",
         "alice",
         {}},
        {"agent added after the start", bhttp::verb::post, "/mcp/carol", local, "", 200, "", "", "carol", {}},
        {"agent added after the start, another by query",
         bhttp::verb::post,
         "/mcp/carol?agent=alice",
         local,
         "",
         200,
         "",
         "",
         "carol",
         {}},
        {"below an agent added after the start",
         bhttp::verb::post,
         "/mcp/carol/x",
         local,
         "",
         200,
         "",
         "",
         "carol",
         {}},
        {"routing endpoint", bhttp::verb::post, "/mcp", local, "", 200, "", "", "bob", {}},
        {"routing endpoint by query", bhttp::verb::post, "/mcp?agent=alice", local, "", 200, "", "", "alice", {}},
        {"host in capitals", bhttp::verb::post, "/mcp/alice", "LOCALHOST:" + P, "", 200, "", "", "alice", {}},
        {"IPv6 loopback host", bhttp::verb::post, "/mcp/alice", "[::1]:" + P, "", 200, "", "", "alice", {}},
        {"IPv4 loopback host without port", bhttp::verb::post, "/mcp", "127.0.0.1", "", 200, "", "", "bob", {}},
        {"foreign host", bhttp::verb::post, "/mcp/alice", "evil.example", "", 403, "", "", "", {}},
        {"foreign host on the routing endpoint",
         bhttp::verb::post,
         "/mcp?agent=alice",
         "evil.example",
         "",
         403,
         "",
         "",
         "",
         {}},
        {"no host", bhttp::verb::post, "/mcp/alice", no_host, "", 403, "", "", "", {}},
        {"loopback origin", bhttp::verb::post, "/mcp/alice", local, "http://localhost:5173", 200, "", "", "alice", {}},
        {"foreign origin", bhttp::verb::post, "/mcp/alice", local, "http://evil.example", 403, "", "", "", {}},
        {"GET on an MCP endpoint", bhttp::verb::get, "/mcp/alice", local, "", 405, "POST, DELETE", "", "", {}},
        // The status line answers under any Host.
        {"health", bhttp::verb::get, "/health", local, "", 200, "", line(0), "", {}},
        {"health under a foreign host", bhttp::verb::get, "/health?x=1", "evil.example", "", 200, "", line(0), "", {}},
        {"health without host", bhttp::verb::get, "/health", no_host, "", 200, "", line(0), "", {}},
        {"health from a foreign origin",
         bhttp::verb::get,
         "/health",
         "evil.example",
         "http://evil.example",
         200,
         "",
         line(0),
         "",
         {}},
        {"health by HEAD", bhttp::verb::head, "/health", local, "", 200, "", "", "", {}},
        {"health by POST", bhttp::verb::post, "/health", local, "", 405, "GET, HEAD", "", "", {}},
        {"health with a slash", bhttp::verb::get, "/health/", local, "", 404, "", "", "", {}},
        // Heartbeats and disconnects.
        {"heartbeat with a plus", bhttp::verb::post, "/clients/+7/heartbeat", local, "", 200, "", "", "", {7}},
        {"health counts it", bhttp::verb::get, "/health", local, "", 200, "", line(1), "", {7}},
        // A web page can send these without a preflight, or through DNS rebinding: the
        // client table answers this machine's own addresses only, as the MCP endpoints do.
        {"heartbeat under a foreign host",
         bhttp::verb::post,
         "/clients/8/heartbeat",
         "evil.example",
         "",
         403,
         "",
         foreign_host,
         "",
         {7}},
        {"heartbeat under a look-alike host",
         bhttp::verb::post,
         "/clients/8/heartbeat",
         "localhost.evil.example",
         "",
         403,
         "",
         foreign_host,
         "",
         {7}},
        {"heartbeat without host",
         bhttp::verb::post,
         "/clients/8/heartbeat",
         no_host,
         "",
         403,
         "",
         foreign_host,
         "",
         {7}},
        {"heartbeat from a foreign origin",
         bhttp::verb::post,
         "/clients/8/heartbeat",
         local,
         "http://evil.example",
         403,
         "",
         foreign_origin,
         "",
         {7}},
        {"heartbeat from an opaque origin",
         bhttp::verb::post,
         "/clients/8/heartbeat",
         local,
         "null",
         403,
         "",
         foreign_origin,
         "",
         {7}},
        {"a foreign host learns nothing of the method",
         bhttp::verb::get,
         "/clients/8/heartbeat",
         "evil.example",
         "",
         403,
         "",
         foreign_host,
         "",
         {7}},
        {"heartbeat from a loopback origin",
         bhttp::verb::post,
         "/clients/7/heartbeat",
         local,
         "http://127.0.0.1:5173",
         200,
         "",
         "",
         "",
         {7}},
        {"negative id", bhttp::verb::post, "/clients/-7/heartbeat", local, "", 400, "", "", "", {7}},
        {"a plus alone", bhttp::verb::post, "/clients/+/heartbeat", local, "", 400, "", "", "", {7}},
        {"letters", bhttp::verb::post, "/clients/abc/heartbeat", local, "", 400, "", "", "", {7}},
        {"letters by GET: the method first",
         bhttp::verb::get,
         "/clients/abc/heartbeat",
         local,
         "",
         405,
         "POST",
         "",
         "",
         {7}},
        {"past 32 bits", bhttp::verb::post, "/clients/4294967296/heartbeat", local, "", 400, "", "", "", {7}},
        {"percent-encoded digit", bhttp::verb::post, "/clients/%37/heartbeat", local, "", 400, "", "", "", {7}},
        {"the largest id",
         bhttp::verb::post,
         "/clients/4294967295/heartbeat",
         local,
         "",
         200,
         "",
         "",
         "",
         {7, 4294967295u}},
        {"heartbeat by GET",
         bhttp::verb::get,
         "/clients/7/heartbeat",
         local,
         "",
         405,
         "POST",
         "",
         "",
         {7, 4294967295u}},
        {"disconnect by GET", bhttp::verb::get, "/clients/7", local, "", 405, "DELETE", "", "", {7, 4294967295u}},
        {"disconnect of an id never seen",
         bhttp::verb::delete_,
         "/clients/12345",
         local,
         "",
         200,
         "",
         "",
         "",
         {7, 4294967295u}},
        {"disconnect under a foreign host",
         bhttp::verb::delete_,
         "/clients/7",
         "evil.example",
         "",
         403,
         "",
         foreign_host,
         "",
         {7, 4294967295u}},
        {"disconnect from a foreign origin",
         bhttp::verb::delete_,
         "/clients/7",
         local,
         "http://evil.example",
         403,
         "",
         foreign_origin,
         "",
         {7, 4294967295u}},
        {"disconnect", bhttp::verb::delete_, "/clients/+7", local, "", 200, "", "", "", {4294967295u}},
        {"disconnect of letters", bhttp::verb::delete_, "/clients/x7", local, "", 400, "", "", "", {4294967295u}},
        {"below a client", bhttp::verb::post, "/clients/5/other", local, "", 404, "", "", "", {4294967295u}},
        {"empty id", bhttp::verb::post, "/clients//heartbeat", local, "", 404, "", "", "", {4294967295u}},
        {"the clients path", bhttp::verb::get, "/clients", local, "", 404, "", "", "", {4294967295u}},
        {"root", bhttp::verb::get, "/", local, "", 404, "", "", "", {4294967295u}},
        {"elsewhere", bhttp::verb::post, "/mcpx", local, "", 404, "", "", "", {4294967295u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
        if (c.path.starts_with("/mcp/") || c.path == "/mcp" || c.path.starts_with("/mcp?")) {
            if (c.method == bhttp::verb::post) {
                const auto served = whoami_at(c.path, c.host, headers);
                EXPECT_EQ(served.status, c.status);
                EXPECT_EQ(served.agent, c.agent);
            } else {
                const auto reply = send(c.method, c.path, c.host, headers);
                EXPECT_EQ(reply.status, c.status);
                EXPECT_EQ(reply.allow, c.allow);
            }
        } else {
            const auto reply = send(c.method, c.path, c.host, headers);
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.allow, c.allow);
            if (c.status == 200 && c.method == bhttp::verb::head) {
                // The headers of the GET, without its body.
                EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
                EXPECT_EQ(reply.content_length, std::to_string(line(0).size()));
                EXPECT_EQ(reply.body, "");
            } else if (c.status == 200 && c.path.starts_with("/health")) {
                EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
                EXPECT_EQ(reply.body, c.body);
            } else if (c.status == 403) {
                EXPECT_EQ(reply.content_type, "application/json");
                EXPECT_EQ(reply.body, c.body);
            } else if (c.status == 400) {
                EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
                EXPECT_EQ(reply.body, "Invalid URL: the path parameter id must be an unsigned 32-bit decimal number");
            } else {
                EXPECT_EQ(reply.content_type, "");
                EXPECT_EQ(reply.body, c.body);
            }
        }
        EXPECT_EQ(client_ids(), c.clients);
    }
}

// A session lives only on the endpoint that opened it.
TEST_F(HubFront, EachEndpointHasItsOwnSessions) {
    start();
    const auto alice = whoami_at("/mcp/alice", host());
    ASSERT_EQ(alice.agent, "alice");
    const nlohmann::json ping = {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}};
    EXPECT_EQ(mcp_post("/mcp/alice/deeper", host(), ping, alice.session).status, 200u);
    EXPECT_EQ(mcp_post("/mcp", host(), ping, alice.session).status, 404u);
    EXPECT_EQ(mcp_post("/mcp/bob", host(), ping, alice.session).status, 404u);
    const auto routed = whoami_at("/mcp?agent=alice", host());
    ASSERT_EQ(routed.agent, "alice");
    EXPECT_EQ(mcp_post("/mcp/alice", host(), ping, routed.session).status, 404u);
    EXPECT_EQ(mcp_post("/mcp/ALICE", host(), ping, routed.session).status, 200u);  // the routing endpoint too
    const auto random = mcp_post("/mcp", host(), ping, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(random.status, 404u);
    EXPECT_EQ(random.body, R"({"error":{"code":-32001,"message":"Session not found"},"id":null,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace quorvex::testing::hub_front
