#pragma once
// The server's connections that are between requests (a new one, or one whose
// next request's head is not complete yet), so that when the process runs out
// of descriptors the one idle longest is closed to make room for a new one:
// such a connection loses nothing of substance, its client reconnects.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quorvex::http {

class IdleConnections {
public:
    // One connection's state as the table sees it; shared by the connection and the table.
    struct Mark {
        // Asks the connection, on its own executor, to close when it is still between requests.
        explicit Mark(std::function<void()> close_when_idle) : close(std::move(close_when_idle)) {}

        void between_requests_from(std::chrono::steady_clock::time_point since) {
            since_ticks.store(since.time_since_epoch().count() | 1, std::memory_order_relaxed);
        }
        void in_request() { since_ticks.store(0, std::memory_order_relaxed); }
        bool between_requests() const { return since_ticks.load(std::memory_order_relaxed) != 0; }

        const std::function<void()> close;
        // When the connection's wait for its next request began, in clock ticks
        // (made odd, so never 0); 0 while it has a request in hand.
        std::atomic<std::int64_t> since_ticks{0};
    };

    // A connection's place in the table, held for the connection's life.
    class Entry {
    public:
        Entry(std::shared_ptr<IdleConnections> table, std::shared_ptr<Mark> mark);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        Mark& mark() const { return *mark_; }

    private:
        std::shared_ptr<IdleConnections> table_;
        std::shared_ptr<Mark> mark_;
    };

    // Asks the connection between requests longest to close: false when none
    // has been for a moment.
    bool close_idlest();

private:
    friend class Entry;
    mutable std::mutex mutex_;  // guards the table; the marks' times are atomic
    std::unordered_map<const Mark*, std::weak_ptr<Mark>> marks_;
};

}  // namespace quorvex::http
