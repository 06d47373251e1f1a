#pragma once
// The chats the hub knows, with the chat cache file that keeps them across a
// restart, and the legacy basic groups already warned about.
//
// Recording a chat only notes that the file is behind and raises `changes()`;
// the cache saver (chat_cache_saver.hpp) writes it from its own task, so a
// burst of new chats costs the poller no file I/O and the disk one write a second.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "async/wakeup.hpp"
#include "errors/result.hpp"
#include "logging/repeated_warning.hpp"
#include "telegram/hub/guarded.hpp"
#include "telegram/model/chat_records.hpp"
#include "telegram/model/raw_records.hpp"

namespace quorvex::telegram {

class ChatDirectory {
public:
    // `max_cache_bytes` bounds the cache file both ways: what is read and what is written.
    explicit ChatDirectory(std::size_t max_cache_bytes = MAX_CHAT_CACHE_BYTES) : max_cache_bytes_(max_cache_bytes) {}

    // Inserts or refreshes the chat; when it is new or its title changed, the
    // cache file is behind from then on and `changes()` is raised. Writes nothing.
    void record(const RawChat& chat);
    // False only for a known chat of type exactly "group" (a legacy basic group).
    bool dedup_enabled(std::int64_t chat_id) const;
    // Logs the legacy basic group warning once per such chat.
    void warn_if_legacy_group(std::int64_t chat_id);

    // Reads the cache file into the table and remembers the path for saves. Never fails.
    void load_cache(std::filesystem::path path);
    // Rewrites the cache file from the table, atomically, when it is behind; no-op
    // without a path. Never fails: true when the file now holds the newest state
    // (or nothing was due), false when the write failed and is still due. Of a
    // run of failed writes only the first is logged, and then the one that
    // succeeds again. When the whole table would pass the size bound, the chats
    // seen most recently are written and a warning says how many were left out.
    bool save_cache();
    // Raised whenever the cache file falls behind the table.
    Wakeup& changes() { return changes_; }

    std::optional<ChatInfo> find(std::int64_t chat_id) const;
    std::vector<ChatInfo> all() const;  // no defined order
    // The only known chat, or an error text meant for the agent.
    Result<std::int64_t> default_chat() const;

private:
    struct Entry {
        ChatInfo info;
        std::uint64_t seen = 0;  // the table's record count when it was last recorded
    };
    // The table, with the number of changes to it that the cache file shows.
    struct Table {
        std::unordered_map<std::int64_t, Entry> by_id;
        std::uint64_t version = 0;
        std::uint64_t records = 0;
    };
    // What the last cache writes did, for logging only the changes.
    struct WriteState {
        std::size_t left_out = 0;       // chats the last written file did not hold
        bool refused_for_size = false;  // the file found at start-up was too large to read, and is still there
    };

    const std::size_t max_cache_bytes_;

    Guarded<Table> table_;
    Guarded<std::unordered_set<std::int64_t>> legacy_warned_;
    Guarded<std::optional<std::filesystem::path>> cache_path_;
    Wakeup changes_;
    // Serialises cache writes, so an older snapshot never overwrites a newer one.
    // Held across the write only, never together with a table's lock.
    std::mutex cache_write_mutex_;
    WriteState write_state_;  // under cache_write_mutex_
    // Failed writes are retried every few seconds: said once, then summarised. Under cache_write_mutex_.
    RepeatedWarning write_failures_{"chat cache writes"};
    // The version the file holds; written under cache_write_mutex_, read anywhere.
    std::atomic<std::uint64_t> cache_written_{0};
};

// "{id} ({title, else username, else ?})" per chat, sorted as text, joined with ", ".
std::string chat_label_list(const std::vector<ChatInfo>& chats);

}  // namespace quorvex::telegram
