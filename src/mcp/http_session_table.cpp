/*
 * Keeps one endpoint's sessions in a map from id to the session and the time of its last activity,
 * every step under one mutex. Looking a session up, touching it and adding it refresh that time,
 * taking removes the entry, and the idle sweep drops entries that are old enough and have nothing
 * running. Sweeping collects the expired sessions under the lock and closes them only after it is
 * released.
 */
#include "mcp/http_session_table.hpp"

#include <sys/random.h>

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvex::mcp {

std::size_t SessionTable::size() const {
    std::scoped_lock lock{mutex_};
    return sessions_.size();
}

std::shared_ptr<ServerSession> SessionTable::find(const std::string& id) {
    std::scoped_lock lock{mutex_};
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    // Looking a session up counts as activity, so each find pushes its expiry back by the full
    // idle limit.
    it->second.last_seen = std::chrono::steady_clock::now();
    return it->second.core;
}

void SessionTable::touch(const std::string& id) {
    std::scoped_lock lock{mutex_};
    if (const auto it = sessions_.find(id); it != sessions_.end()) it->second.last_seen = std::chrono::steady_clock::now();
}

void SessionTable::add(const std::string& id, std::shared_ptr<ServerSession> session) {
    std::scoped_lock lock{mutex_};
    // When the id is already present, emplace leaves the existing entry as it is and the new
    // session is not stored.
    sessions_.emplace(id, Entry{std::move(session), std::chrono::steady_clock::now()});
}

std::shared_ptr<ServerSession> SessionTable::take(const std::string& id) {
    std::scoped_lock lock{mutex_};
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    // The session is moved out before the entry is erased, so the caller is left holding it after
    // the table has forgotten it.
    auto session = std::move(it->second.core);
    sessions_.erase(it);
    return session;
}

void SessionTable::expire_idle(std::chrono::steady_clock::duration limit) {
    std::vector<std::shared_ptr<ServerSession>> expired;
    const auto now = std::chrono::steady_clock::now();
    {
        std::scoped_lock lock{mutex_};
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // Both conditions must hold. With a 24-hour limit, a session last seen 25 hours ago
            // whose running() is nonzero stays in the table; it is checked again on the next
            // sweep.
            if (now - it->second.last_seen >= limit && it->second.core->running() == 0) {
                expired.push_back(it->second.core);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closing happens outside the lock, so no other table call has to wait while sessions close.
    for (const auto& session : expired) session->close();
}

Result<std::string> new_session_id() {
    std::array<unsigned char, 16> bytes;
    // A short read or an error (-1) both differ from 16, and either one fails the call; no partial
    // id is ever built.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return Error("drawing a session id from the system's random source failed");
    std::string id;
    // Each byte becomes two lowercase hex digits, so 16 bytes give a 32-character id; a byte of 10
    // gives "0a".
    for (const auto b : bytes) id += fmt::format("{:02x}", b);
    return id;
}

}  // namespace quorvex::mcp
