#pragma once
// What a bridge and its hub must agree on, spelled once for both: the paths of
// the hub's routes, the heartbeat timing that the hub's client table and idle
// watch rest on, and the most a bridge reads of an answer whose status alone
// counts. An MCP message on the MCP paths is bounded by MAX_MESSAGE_BYTES
// (json_limits.hpp), as on every other path of either side.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::hub_link {

// ---- paths ----

// The routing MCP endpoint; "/mcp/<name>" and every path below it serve one agent.
inline constexpr std::string_view MCP_PATH = "/mcp";
// The query field that picks the agent at the routing endpoint ("/mcp?agent=<name>").
inline constexpr std::string_view AGENT_FIELD = "agent";
// The status line (hub_front/status_line.hpp), for bridges' probes and the doctor.
inline constexpr std::string_view HEALTH_PATH = "/health";
// The client table: "/clients/<id>" is one bridge's entry, "/clients/<id>/heartbeat" keeps it.
inline constexpr std::string_view CLIENTS_PATH = "/clients";
inline constexpr std::string_view HEARTBEAT_SEGMENT = "/heartbeat";

// "/clients/<id>": a DELETE forgets that bridge. The hub's router passes its
// parameter ("{id}"), a bridge its own id.
inline std::string client_path(std::string_view id) {
    std::string path{CLIENTS_PATH};
    path += '/';
    path += id;
    return path;
}
// "/clients/<id>/heartbeat": a POST notes that the bridge is alive.
inline std::string heartbeat_path(std::string_view id) { return client_path(id) + std::string{HEARTBEAT_SEGMENT}; }

// ---- heartbeat timing ----

// A bridge sends its next heartbeat this long after the previous one ended:
// often enough for the hub to tell a vanished bridge within a minute, seldom
// enough that hundreds of bridges cost the hub nothing.
inline constexpr std::chrono::seconds HEARTBEAT_EVERY{20};
// The most a heartbeat, and a bridge's final DELETE, waits for the hub: a hub
// that accepts a connection and never answers holds neither the heartbeats nor
// the bridge's exit.
inline constexpr std::chrono::seconds HEARTBEAT_BOUND{5};
// The longest a live bridge goes unseen: one pause and one heartbeat that took its whole bound.
inline constexpr std::chrono::seconds HEARTBEAT_GAP = HEARTBEAT_EVERY + HEARTBEAT_BOUND;

// A client-table entry seen within this long is a live bridge: a full table
// never evicts it to make room for a new id.
inline constexpr std::chrono::seconds HEARTBEAT_GRACE{30};
static_assert(HEARTBEAT_GAP < HEARTBEAT_GRACE, "a bridge that keeps its heartbeat must stay within the grace");

// A client whose last heartbeat is this old or older is dropped at the hub's
// next check: a bridge may lose one heartbeat on the way and still count.
inline constexpr std::chrono::seconds CLIENT_EXPIRY{60};
static_assert(2 * HEARTBEAT_GAP < CLIENT_EXPIRY, "one lost heartbeat must not expire a live bridge");

// ---- answers ----

// The most of an answer a bridge reads where only its status counts (its
// heartbeats, its final DELETE): the hub answers these with an empty body, and
// a hub gone wrong must not fill the bridge.
inline constexpr std::size_t STATUS_ANSWER_MAX_BYTES = 4096;

}  // namespace quorvex::hub_link
