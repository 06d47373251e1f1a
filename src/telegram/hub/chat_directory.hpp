#pragma once
// The chats the hub knows, with the chat cache file that keeps them across a
// restart, and the legacy basic groups already warned about.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "result.hpp"
#include "telegram/hub/guarded.hpp"
#include "telegram/model/chat_records.hpp"
#include "telegram/model/raw_records.hpp"

namespace quorvex::telegram {

class ChatDirectory {
public:
    // Inserts or refreshes the chat; saves the cache when it is new or its title changed.
    void record(const RawChat& chat);
    // False only for a known chat of type exactly "group" (a legacy basic group).
    bool dedup_enabled(std::int64_t chat_id) const;
    // Logs the legacy basic group warning once per such chat.
    void warn_if_legacy_group(std::int64_t chat_id);

    // Reads the cache file into the table and remembers the path for saves. Never fails.
    void load_cache(std::filesystem::path path);
    // Rewrites the cache file from the table, atomically; no-op without a path. Never fails.
    void save_cache();

    std::optional<ChatInfo> find(std::int64_t chat_id) const;
    std::vector<ChatInfo> all() const;  // no defined order
    // The only known chat, or an error text meant for the agent.
    Result<std::int64_t> default_chat() const;

private:
    // The table, with the number of cache snapshots taken from it so far.
    struct Table {
        std::unordered_map<std::int64_t, ChatInfo> by_id;
        std::uint64_t snapshots_taken = 0;
    };

    Guarded<Table> table_;
    Guarded<std::unordered_set<std::int64_t>> legacy_warned_;
    Guarded<std::optional<std::filesystem::path>> cache_path_;
    // Serialises cache writes and remembers the newest snapshot written, so an
    // older snapshot never overwrites a newer one. Held across the write only,
    // never together with a table's lock.
    std::mutex cache_write_mutex_;
    std::uint64_t cache_written_ = 0;  // under cache_write_mutex_
};

// "{id} ({title, else username, else ?})" per chat, sorted as text, joined with ", ".
std::string chat_label_list(const std::vector<ChatInfo>& chats);

}  // namespace quorvex::telegram
