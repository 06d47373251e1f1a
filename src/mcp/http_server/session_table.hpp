#pragma once
// One endpoint's MCP sessions by id, with each session's last activity, behind
// one mutex held for one short step. Sessions are closed after the lock is released.
//
// Any local process may open sessions, so the table is bounded twice over: a
// session that goes no further than its handshake is forgotten soon, and past
// a cap the least recently seen session with nothing running makes room: one
// that never went past its handshake first, then one that never made a call
// (it sent notifications only), and only then one that did, so that a flood of
// handshakes, with or without their initialized notification, does not push
// out the sessions in use. A session with a call running is never dropped.

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "errors/result.hpp"
#include "mcp/server_session.hpp"

namespace quorvex::mcp {

// Far above any real use (a bridge per agent, hundreds at most, on one
// endpoint); at about half a kilobyte a session the table stays near 2 MB.
inline constexpr std::size_t MAX_SESSIONS = 4096;
// A client that opened a session sends its initialized notification, or any
// request, at once; a session that heard nothing more for this long never will.
inline constexpr std::chrono::seconds HANDSHAKE_LIMIT{30};

struct SessionLimits {
    std::size_t max_sessions = mcp::MAX_SESSIONS;
    // A session with nothing running is forgotten after this long without a request.
    std::chrono::steady_clock::duration idle_limit = std::chrono::hours(24);
    // The same for a session that had no request since the one that opened it.
    std::chrono::steady_clock::duration handshake_limit = mcp::HANDSHAKE_LIMIT;
};

class SessionTable {
public:
    explicit SessionTable(SessionLimits limits = {}) : limits_(limits) {}

    // The session under `id`, its activity noted now, and that it made a call
    // when `with_call` (the request carries one); none when unknown.
    std::shared_ptr<ServerSession> find(const std::string& id, bool with_call);
    // Notes activity of the session under `id` now, when there is one.
    void touch(const std::string& id);
    // Makes room for one more session: at the cap, the least recently seen
    // session with nothing running is closed and forgotten. False when every
    // session has a call running.
    bool make_room();
    void add(const std::string& id, std::shared_ptr<ServerSession> session);
    // Takes the session under `id` out of the table; none when unknown.
    std::shared_ptr<ServerSession> take(const std::string& id);
    // Closes and forgets every session idle past its limit with nothing running.
    void expire_idle();

private:
    // How far a session went, in the order in which sessions make room.
    enum Standing : std::size_t {
        handshake_only,  // no request since the one that opened it
        no_call,         // notifications since, no call
        called,          // a call since
        standings,
    };
    struct Entry {
        std::string id;
        std::shared_ptr<ServerSession> core;
        std::chrono::steady_clock::time_point last_seen;
        Standing standing = handshake_only;
    };
    using Recency = std::list<Entry>;  // least recently seen first

    void seen(Recency::iterator entry);
    Recency::iterator forget(Recency::iterator entry);

    const SessionLimits limits_;
    mutable std::mutex mutex_;  // guards the members below
    std::array<Recency, standings> by_standing_;
    std::unordered_map<std::string, Recency::iterator> by_id_;
};

// 128 bits from the system's random source, in hex.
Result<std::string> new_session_id();

}  // namespace quorvex::mcp
