/*
 * Keeps three recency lists, one per standing, and an id index of iterators into them, so each
 * lookup, promotion or removal is one splice or erase under the mutex. Sessions picked by
 * make_room or expire_idle are closed only after the lock is released.
 */
#include "mcp/http_server/session_table.hpp"

#include <malloc.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvex::mcp {

void SessionTable::seen(Recency::iterator entry) {
    entry->last_seen = std::chrono::steady_clock::now();
    // Moving the entry to the end of its standing's list keeps every list ordered least recently
    // seen first, which make_room and its eviction order rely on.
    auto& list = by_standing_[entry->standing];
    list.splice(list.end(), list, entry);
}

SessionTable::Recency::iterator SessionTable::forget(Recency::iterator entry) {
    // The index is erased first, while entry->id still lives in the list node; the returned
    // iterator lets expire_idle keep walking.
    by_id_.erase(entry->id);
    return by_standing_[entry->standing].erase(entry);
}

std::shared_ptr<ServerSession> SessionTable::find(const std::string& id, bool with_call) {
    std::scoped_lock lock{mutex_};
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return nullptr;
    const auto entry = it->second;
    // A call promotes to called; otherwise a handshake-only session becomes no_call and a higher
    // one stays where it is, so find never lowers a standing.
    const Standing now = with_call ? called : std::max(entry->standing, no_call);
    if (now != entry->standing) {
        by_standing_[now].splice(by_standing_[now].end(), by_standing_[entry->standing], entry);
        entry->standing = now;
    }
    seen(entry);
    return entry->core;
}

void SessionTable::touch(const std::string& id) {
    std::scoped_lock lock{mutex_};
    if (const auto it = by_id_.find(id); it != by_id_.end()) seen(it->second);
}

bool SessionTable::make_room() {
    std::shared_ptr<ServerSession> evicted;
    {
        std::scoped_lock lock{mutex_};
        if (by_id_.size() < limits_.max_sessions) return true;
        const auto idle = [](const Entry& entry) { return entry.core->running() == 0; };
        std::optional<Recency::iterator> oldest;
        for (auto& list : by_standing_) {
            // Lists are scanned from handshake_only upward and each from its least recently seen
            // end, so the first idle entry found is the one to evict.
            if (const auto found = std::find_if(list.begin(), list.end(), idle); found != list.end()) {
                oldest = found;
                break;
            }
        }
        if (!oldest) return false;
        evicted = std::move((*oldest)->core);
        forget(*oldest);
    }
    // Closed outside the lock, through the reference moved out of the entry before it was erased.
    evicted->close();
    return true;
}

void SessionTable::add(const std::string& id, std::shared_ptr<ServerSession> session) {
    std::scoped_lock lock{mutex_};
    // An id already present keeps its existing session; the one passed in is dropped.
    if (by_id_.contains(id)) return;
    auto& list = by_standing_[handshake_only];
    const auto entry = list.insert(list.end(), Entry{id, std::move(session), std::chrono::steady_clock::now()});
    by_id_.emplace(id, entry);
}

std::shared_ptr<ServerSession> SessionTable::take(const std::string& id) {
    std::scoped_lock lock{mutex_};
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return nullptr;
    auto session = std::move(it->second->core);
    forget(it->second);
    return session;
}

void SessionTable::expire_idle() {
    std::vector<std::shared_ptr<ServerSession>> expired;
    const auto now = std::chrono::steady_clock::now();
    {
        std::scoped_lock lock{mutex_};
        for (auto& list : by_standing_) {
            for (auto it = list.begin(); it != list.end();) {
                // With the defaults, a handshake-only session last seen 31 s ago is expired, while
                // a no_call one waits for the 24 h idle_limit.
                const auto limit = it->standing == handshake_only ? limits_.handshake_limit : limits_.idle_limit;
                if (now - it->last_seen >= limit && it->core->running() == 0) {
                    expired.push_back(std::move(it->core));
                    it = forget(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (const auto& session : expired) session->close();
    if (expired.empty()) return;
    // Sessions are many small blocks spread over the heap: once a burst of them
    // is freed the allocator keeps the pages resident unless asked to give them back.
    expired.clear();
    ::malloc_trim(0);
}

Result<std::string> new_session_id() {
    std::array<unsigned char, 16> bytes;
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return Error("drawing a session id from the system's random source failed");
    std::string id;
    for (const auto b : bytes) id += fmt::format("{:02x}", b);
    return id;
}

}  // namespace quorvex::mcp
