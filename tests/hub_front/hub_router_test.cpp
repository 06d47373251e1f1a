/*
 * Drives the hub front's router through the HubFront fixture and checks what a client sees.
 * RouterTable runs three phases against one server: MCP session rows that open a session and ask
 * whoami, a HEAD on /health, and answer rows compared whole. The answer rows cover the status
 * line, heartbeats, disconnects, Host and Origin checks, id parsing and unmatched paths, and the
 * client table carries over from row to row. EachEndpointHasItsOwnSessions checks that a session
 * id is accepted only where the endpoint that opened it serves.
 */
#include "hub_front/hub_router.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "hub_front/hub_front.hpp"

namespace quorvex::testing::hub_front {
namespace {

// Rows run in order against one hub, the MCP sessions first; the client table
// is checked after each. Agents alice and bob have endpoints of their own;
// carol is added after the start; bob is the primary agent, so the routing
// endpoint answers as bob unless the path or the query names an agent.
TEST_F(HubFront, RouterTable) {
    start();
    // start has already had its first /health answer, so the router exists before carol is added.
    // This checks that a later agent still gets an endpoint. The config repeats alice and bob and
    // keeps bob as primary.
    registry_->add_agents(agents_config({"alice", "bob", "carol"}, "bob"));
    const std::string P = std::to_string(port_);
    // The Host a client on this machine sends, with the real port; most rows use it as the
    // accepted host.
    const std::string local = "localhost:" + P;
    // The expected /health body for a given client count, with the idle fields reading "-" in
    // every row. The count follows the heartbeat rows: line(1) applies once id 7 is recorded.
    const auto line = [](std::size_t clients) {
        return fmt::format("quorvex 0.5.0 agents=[alice, bob, carol] clients={} idle_after=- idle_for=-\n", clients);
    };
    // An empty optional, so send leaves the Host field out entirely.
    const std::optional<std::string> no_host;
    // What whoami answers when the path names no registered agent.
    const auto unknown = [](std::string_view name) {
        return fmt::format(
            R"(error: {{"error":{{"code":-32602,"message":"unknown agent \"{}\". no agent selected. Connect )"
            R"(to /mcp/<agent> or /mcp?agent=<name>, where <name> is one of [alice, bob, carol]."}},"id":2,)"
            R"("jsonrpc":"2.0"}})",
            name);
    };
    // Refusal bodies for a foreign Host and for a foreign Origin, each a JSON-RPC error with a
    // null id. The heartbeat and disconnect rows expect them whole, with status 403.
    const std::string foreign_host =
        R"({"error":{"code":-32000,"message":"Forbidden: requests addressed to this Host are not accepted"},)"
        R"("id":null,"jsonrpc":"2.0"})";
    const std::string foreign_origin =
        R"({"error":{"code":-32000,"message":"Forbidden: requests from this Origin are not accepted"},)"
        R"("id":null,"jsonrpc":"2.0"})";
    const std::string text = "text/plain; charset=utf-8";
    const std::string json = "application/json";
    // The 400 text body for a client id that is not a plain unsigned 32-bit decimal. The rows show
    // that a leading plus is accepted, while a minus, a lone plus, letters, %37 and 4294967296 are
    // refused.
    const std::string bad_id = "Invalid URL: the path parameter id must be an unsigned 32-bit decimal number";
    constexpr auto GET = bhttp::verb::get;
    constexpr auto HEAD = bhttp::verb::head;
    constexpr auto POST = bhttp::verb::post;
    constexpr auto DELETE = bhttp::verb::delete_;

    // MCP endpoints: a session opened, then whoami in it.
    struct SessionCase {
        std::string_view name;
        std::string path;
        std::optional<std::string> host;
        std::string origin = "";
        unsigned status = 200;
        std::string agent;  // who answered whoami ("" when refused)
    } sessions[] = {
        {.name = "agent endpoint", .path = "/mcp/alice", .host = local, .agent = "alice"},
        {.name = "agent endpoint ignores the query", .path = "/mcp/alice?agent=carol", .host = local, .agent = "alice"},
        {.name = "below an agent endpoint", .path = "/mcp/alice/x", .host = local, .agent = "alice"},
        {.name = "agent endpoint with a slash", .path = "/mcp/alice/", .host = local, .agent = "alice"},
        {.name = "second agent endpoint", .path = "/mcp/bob", .host = local, .agent = "bob"},
        // Below /mcp, a path that names an agent without an endpoint of its own is served
        // as that agent while one of that name is registered, never as the primary
        // agent or as one the query names.
        {.name = "a longer name is no agent", .path = "/mcp/alicex", .host = local, .agent = unknown("alicex")},
        {.name = "a longer name does not follow its query",
         .path = "/mcp/alicex?agent=carol",
         .host = local,
         .agent = unknown("alicex")},
        {.name = "a misspelt name", .path = "/mcp/bbo", .host = local, .agent = unknown("bbo")},
        {.name = "below a misspelt name", .path = "/mcp/bbo/x", .host = local, .agent = unknown("bbo")},
        {.name = "an ampersand is part of the name",
         .path = "/mcp/bob&agent=alice",
         .host = local,
         .agent = unknown("bob%26agent=alice")},
        {.name = "routing endpoint with a slash", .path = "/mcp/", .host = local, .agent = "bob"},
        {.name = "routing endpoint with a slash, by query",
         .path = "/mcp/?agent=alice",
         .host = local,
         .agent = "alice"},
        {.name = "a name in capitals, as the query reads it", .path = "/mcp/ALICE", .host = local, .agent = "alice"},
        {.name = "agent added after the start", .path = "/mcp/carol", .host = local, .agent = "carol"},
        {.name = "agent added after the start, another by query",
         .path = "/mcp/carol?agent=alice",
         .host = local,
         .agent = "carol"},
        {.name = "below an agent added after the start", .path = "/mcp/carol/x", .host = local, .agent = "carol"},
        {.name = "routing endpoint", .path = "/mcp", .host = local, .agent = "bob"},
        {.name = "routing endpoint by query", .path = "/mcp?agent=alice", .host = local, .agent = "alice"},
        {.name = "host in capitals", .path = "/mcp/alice", .host = "LOCALHOST:" + P, .agent = "alice"},
        {.name = "IPv6 loopback host", .path = "/mcp/alice", .host = "[::1]:" + P, .agent = "alice"},
        {.name = "IPv4 loopback host without port", .path = "/mcp", .host = "127.0.0.1", .agent = "bob"},
        {.name = "foreign host", .path = "/mcp/alice", .host = "evil.example", .status = 403, .agent = ""},
        {.name = "foreign host on the routing endpoint",
         .path = "/mcp?agent=alice",
         .host = "evil.example",
         .status = 403,
         .agent = ""},
        {.name = "no host", .path = "/mcp/alice", .host = no_host, .status = 403, .agent = ""},
        {.name = "loopback origin",
         .path = "/mcp/alice",
         .host = local,
         .origin = "http://localhost:5173",
         .agent = "alice"},
        {.name = "foreign origin",
         .path = "/mcp/alice",
         .host = local,
         .origin = "http://evil.example",
         .status = 403,
         .agent = ""},
    };
    // Each row opens a fresh session, so no row depends on another's session. The empty client set
    // after each row shows that opening sessions and calling tools records no client.
    for (const auto& c : sessions) {
        SCOPED_TRACE(c.name);
        Headers headers;
        if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
        const auto served = whoami_at(c.path, c.host, headers);
        EXPECT_EQ(served.status, c.status);
        EXPECT_EQ(served.agent, c.agent);
        EXPECT_EQ(client_ids(), std::set<std::uint32_t>{});
    }

    // HEAD answers with the headers of the GET, without its body.
    {
        // The length header must equal the size of the GET body, line(0), while no body arrives. A
        // 200 here carries no Allow header.
        SCOPED_TRACE("health by HEAD");
        const auto reply = send(HEAD, "/health", local);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.allow, "");
        EXPECT_EQ(reply.content_type, text);
        EXPECT_EQ(reply.content_length, std::to_string(line(0).size()));
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(client_ids(), std::set<std::uint32_t>{});
    }

    // Every other answer, whole.
    struct AnswerCase {
        std::string_view name;
        bhttp::verb method = POST;
        std::string path;
        std::optional<std::string> host;
        std::string origin = "";
        unsigned status = 200;
        std::string allow = "";
        std::string content_type = "";
        std::string body = "";
        // The ids expected in the table after the row. They carry what earlier rows left: 7 from
        // the plus heartbeat, 4294967295 from the largest-id row, and 7 removed by the plus
        // disconnect.
        std::set<std::uint32_t> clients = {};
    } answers[] = {
        {.name = "GET on an MCP endpoint",
         .method = GET,
         .path = "/mcp/alice",
         .host = local,
         .status = 405,
         .allow = "POST, DELETE",
         .content_type = json,
         .body = R"({"error":{"code":-32000,"message":"Method not allowed"},"id":null,"jsonrpc":"2.0"})"},
        // The status line answers under any Host.
        {.name = "health", .method = GET, .path = "/health", .host = local, .content_type = text, .body = line(0)},
        {.name = "health under a foreign host",
         .method = GET,
         .path = "/health?x=1",
         .host = "evil.example",
         .content_type = text,
         .body = line(0)},
        {.name = "health without host",
         .method = GET,
         .path = "/health",
         .host = no_host,
         .content_type = text,
         .body = line(0)},
        {.name = "health from a foreign origin",
         .method = GET,
         .path = "/health",
         .host = "evil.example",
         .origin = "http://evil.example",
         .content_type = text,
         .body = line(0)},
        {.name = "health by POST", .path = "/health", .host = local, .status = 405, .allow = "GET, HEAD"},
        {.name = "health with a slash", .method = GET, .path = "/health/", .host = local, .status = 404},
        // Heartbeats and disconnects.
        {.name = "heartbeat with a plus", .path = "/clients/+7/heartbeat", .host = local, .clients = {7}},
        {.name = "health counts it",
         .method = GET,
         .path = "/health",
         .host = local,
         .content_type = text,
         .body = line(1),
         .clients = {7}},
        // A web page can send these without a preflight, or through DNS rebinding: the
        // client table answers this machine's own addresses only, as the MCP endpoints do.
        {.name = "heartbeat under a foreign host",
         .path = "/clients/8/heartbeat",
         .host = "evil.example",
         .status = 403,
         .content_type = json,
         .body = foreign_host,
         .clients = {7}},
        {.name = "heartbeat under a look-alike host",
         .path = "/clients/8/heartbeat",
         .host = "localhost.evil.example",
         .status = 403,
         .content_type = json,
         .body = foreign_host,
         .clients = {7}},
        {.name = "heartbeat without host",
         .path = "/clients/8/heartbeat",
         .host = no_host,
         .status = 403,
         .content_type = json,
         .body = foreign_host,
         .clients = {7}},
        {.name = "heartbeat from a foreign origin",
         .path = "/clients/8/heartbeat",
         .host = local,
         .origin = "http://evil.example",
         .status = 403,
         .content_type = json,
         .body = foreign_origin,
         .clients = {7}},
        {.name = "heartbeat from an opaque origin",
         .path = "/clients/8/heartbeat",
         .host = local,
         .origin = "null",
         .status = 403,
         .content_type = json,
         .body = foreign_origin,
         .clients = {7}},
        {.name = "a foreign host learns nothing of the method",
         .method = GET,
         .path = "/clients/8/heartbeat",
         .host = "evil.example",
         .status = 403,
         .content_type = json,
         .body = foreign_host,
         .clients = {7}},
        {.name = "heartbeat from a loopback origin",
         .path = "/clients/7/heartbeat",
         .host = local,
         .origin = "http://127.0.0.1:5173",
         .clients = {7}},
        {.name = "negative id",
         .path = "/clients/-7/heartbeat",
         .host = local,
         .status = 400,
         .content_type = text,
         .body = bad_id,
         .clients = {7}},
        {.name = "a plus alone",
         .path = "/clients/+/heartbeat",
         .host = local,
         .status = 400,
         .content_type = text,
         .body = bad_id,
         .clients = {7}},
        {.name = "letters",
         .path = "/clients/abc/heartbeat",
         .host = local,
         .status = 400,
         .content_type = text,
         .body = bad_id,
         .clients = {7}},
        {.name = "letters by GET: the method first",
         .method = GET,
         .path = "/clients/abc/heartbeat",
         .host = local,
         .status = 405,
         .allow = "POST",
         .clients = {7}},
        {.name = "past 32 bits",
         .path = "/clients/4294967296/heartbeat",
         .host = local,
         .status = 400,
         .content_type = text,
         .body = bad_id,
         .clients = {7}},
        {.name = "percent-encoded digit",
         .path = "/clients/%37/heartbeat",
         .host = local,
         .status = 400,
         .content_type = text,
         .body = bad_id,
         .clients = {7}},
        {.name = "the largest id", .path = "/clients/4294967295/heartbeat", .host = local, .clients = {7, 4294967295u}},
        {.name = "heartbeat by GET",
         .method = GET,
         .path = "/clients/7/heartbeat",
         .host = local,
         .status = 405,
         .allow = "POST",
         .clients = {7, 4294967295u}},
        {.name = "disconnect by GET",
         .method = GET,
         .path = "/clients/7",
         .host = local,
         .status = 405,
         .allow = "DELETE",
         .clients = {7, 4294967295u}},
        {.name = "disconnect of an id never seen",
         .method = DELETE,
         .path = "/clients/12345",
         .host = local,
         .clients = {7, 4294967295u}},
        {.name = "disconnect under a foreign host",
         .method = DELETE,
         .path = "/clients/7",
         .host = "evil.example",
         .status = 403,
         .content_type = json,
         .body = foreign_host,
         .clients = {7, 4294967295u}},
        {.name = "disconnect from a foreign origin",
         .method = DELETE,
         .path = "/clients/7",
         .host = local,
         .origin = "http://evil.example",
         .status = 403,
         .content_type = json,
         .body = foreign_origin,
         .clients = {7, 4294967295u}},
        {.name = "disconnect", .method = DELETE, .path = "/clients/+7", .host = local, .clients = {4294967295u}},
        {.name = "disconnect of letters",
         .method = DELETE,
         .path = "/clients/x7",
         .host = local,
         .status = 400,
         .content_type = text,
         .body = bad_id,
         .clients = {4294967295u}},
        {.name = "below a client", .path = "/clients/5/other", .host = local, .status = 404, .clients = {4294967295u}},
        {.name = "empty id", .path = "/clients//heartbeat", .host = local, .status = 404, .clients = {4294967295u}},
        {.name = "the clients path",
         .method = GET,
         .path = "/clients",
         .host = local,
         .status = 404,
         .clients = {4294967295u}},
        {.name = "root", .method = GET, .path = "/", .host = local, .status = 404, .clients = {4294967295u}},
        {.name = "elsewhere", .path = "/mcpx", .host = local, .status = 404, .clients = {4294967295u}},
    };
    // An empty origin sends no Origin header, and absent reply headers compare as empty strings.
    // So every row also checks that no unexpected Allow, type or body came back.
    for (const auto& c : answers) {
        SCOPED_TRACE(c.name);
        Headers headers;
        if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
        const auto reply = send(c.method, c.path, c.host, headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.allow, c.allow);
        EXPECT_EQ(reply.content_type, c.content_type);
        EXPECT_EQ(reply.body, c.body);
        // Refused and malformed requests must leave the table as the previous row left it, so no
        // rejected heartbeat or disconnect may change it.
        EXPECT_EQ(client_ids(), c.clients);
    }
}

// A session lives only on the endpoint that opened it.
TEST_F(HubFront, EachEndpointHasItsOwnSessions) {
    start();
    // alice's session is accepted below her endpoint, at /mcp/alice/deeper. It gets 404 at the
    // routing endpoint and at bob's endpoint.
    const auto alice = whoami_at("/mcp/alice", host());
    ASSERT_EQ(alice.agent, "alice");
    const nlohmann::json ping = {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}};
    EXPECT_EQ(mcp_post("/mcp/alice/deeper", host(), ping, alice.session).status, 200u);
    EXPECT_EQ(mcp_post("/mcp", host(), ping, alice.session).status, 404u);
    EXPECT_EQ(mcp_post("/mcp/bob", host(), ping, alice.session).status, 404u);
    // A session opened at the routing endpoint by query is refused at /mcp/alice but accepted at
    // /mcp/ALICE. A capitalised name is served by the routing endpoint, not by alice's own.
    const auto routed = whoami_at("/mcp?agent=alice", host());
    ASSERT_EQ(routed.agent, "alice");
    EXPECT_EQ(mcp_post("/mcp/alice", host(), ping, routed.session).status, 404u);
    EXPECT_EQ(mcp_post("/mcp/ALICE", host(), ping, routed.session).status, 200u);  // the routing endpoint too
    // A well-formed id that no endpoint issued gets a 404 with JSON-RPC code -32001 and a null id.
    const auto random = mcp_post("/mcp", host(), ping, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(random.status, 404u);
    EXPECT_EQ(random.body, R"({"error":{"code":-32001,"message":"Session not found"},"id":null,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace quorvex::testing::hub_front
