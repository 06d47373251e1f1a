#pragma once
// One endpoint's MCP sessions by id, with each session's last activity, behind
// one mutex held for one short step. Sessions are closed after the lock is released.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mcp/server_session.hpp"
#include "result.hpp"

namespace quorvex::mcp {

class SessionTable {
public:
    std::size_t size() const;
    // The session under `id`, its activity noted now; none when unknown.
    std::shared_ptr<ServerSession> find(const std::string& id);
    // Notes activity of the session under `id` now, when there is one.
    void touch(const std::string& id);
    void add(const std::string& id, std::shared_ptr<ServerSession> session);
    // Takes the session under `id` out of the table; none when unknown.
    std::shared_ptr<ServerSession> take(const std::string& id);
    // Closes and forgets every session idle for `limit` or longer with nothing running.
    void expire_idle(std::chrono::steady_clock::duration limit);

private:
    struct Entry {
        std::shared_ptr<ServerSession> core;
        std::chrono::steady_clock::time_point last_seen;
    };

    mutable std::mutex mutex_;  // guards sessions_
    std::map<std::string, Entry> sessions_;
};

// 128 bits from the system's random source, in hex.
Result<std::string> new_session_id();

}  // namespace quorvex::mcp
