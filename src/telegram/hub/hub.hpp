#pragma once
// The shared conversation state of one process: the message log, chats,
// participants, agent profiles, bot streaks, listening marks, the wake-up
// notification and the hub front's client table and idle state.
//
// Every table has a mutex of its own; each operation takes one at a time for
// one short step and hands out copies. Start-up builds one Hub behind a
// std::shared_ptr and shares it with every session and tool call.
//
// Waiting for new messages without missing one:
//
//     const auto seen = hub->new_message().generation();   // before the read
//     auto fresh = hub->query(chat, after, false);
//     if (fresh.empty()) co_await hub->new_message().wait_past(seen);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "result.hpp"
#include "telegram/hub/guarded.hpp"
#include "telegram/hub/message_key.hpp"
#include "telegram/hub/message_log.hpp"
#include "telegram/hub/notifier.hpp"
#include "telegram/hub/records.hpp"
#include "telegram/model/chat_records.hpp"
#include "telegram/model/raw_records.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

inline constexpr std::uint32_t BOT_STREAK_LIMIT = 1000;

// An idle limit in whole seconds: unsigned, as --idle-shutdown takes it.
using IdleLimit = std::chrono::duration<std::uint64_t>;

// The hub front's idle state; absent in the Hub while idle shutdown is off.
struct IdleState {
    std::optional<std::chrono::steady_clock::time_point> idle_since;  // start of the period without clients
    IdleLimit idle_after{0};                                          // the idle limit
};

using ClientTable = std::map<std::uint32_t, std::chrono::steady_clock::time_point>;

// Sender user id of every logged message with a known sender, by (chat, message id).
using SenderIndex = std::unordered_map<MessageKey, std::int64_t, MessageKeyHash>;

// Where a #seq handle points: the chat as well as the message id.
struct MessageRef {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;
};

// The chat table, with the number of cache snapshots taken from it so far.
struct ChatTable {
    std::unordered_map<std::int64_t, ChatInfo> by_id;
    std::uint64_t snapshots_taken = 0;
};

using ListeningTable = Guarded<std::unordered_map<std::int64_t, std::uint32_t>>;

// Marks one wait call as listening as one bot until released or destroyed
// (normal return, error and cancellation alike). Move-only.
class ListeningGuard {
public:
    ListeningGuard(std::shared_ptr<ListeningTable> table, std::int64_t bot_id);
    ListeningGuard(ListeningGuard&& other) noexcept;
    ListeningGuard& operator=(ListeningGuard&& other) noexcept;
    ListeningGuard(const ListeningGuard&) = delete;
    ListeningGuard& operator=(const ListeningGuard&) = delete;
    ~ListeningGuard();

    // Undoes the mark; later calls do nothing.
    void release();
    std::int64_t bot_id() const { return bot_id_; }

private:
    std::shared_ptr<ListeningTable> table_;
    std::int64_t bot_id_ = 0;
};

class Hub {
public:
    // An empty hub: empty log (next seq 1), no chats, no cache path, no clients, idle shutdown off.
    Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // ---- recording ----

    // Records a polled message: its chat first, then appends it unless another
    // bot already delivered it. Returns the appended message, or none for a duplicate.
    std::optional<StoredMessage> ingest(RawMessage message);
    // Records a message one of the hub's bots has just sent (never de-duplicated away).
    StoredMessage record_sent(StoredMessage message);
    // Inserts or refreshes the chat; saves the chat cache when it is new or its title changed.
    void record_chat(const RawChat& chat);
    // False only for a known chat of type exactly "group" (a legacy basic group).
    bool dedup_enabled(std::int64_t chat_id) const;
    // Logs the legacy basic group warning once per such chat.
    void warn_if_legacy_group(std::int64_t chat_id);

    // ---- chat cache ----

    // Reads the cache file into the chat table and remembers the path for saves. Never fails.
    void load_chat_cache(std::filesystem::path path);
    // Rewrites the cache file from the chat table, atomically; no-op without a path. Never fails.
    void save_chat_cache();

    // ---- queries ----

    // Copies of the entries, oldest first, in `chat` (any when none), with a seq
    // above `after` (any when none), announcements only when asked for.
    std::vector<StoredMessage> query(std::optional<std::int64_t> chat, std::optional<std::uint64_t> after,
                                     bool include_announcements) const;
    // The newest `limit` non-announcements whose text contains `needle` ignoring case, oldest first.
    std::vector<StoredMessage> search(std::string_view needle, std::optional<std::int64_t> chat,
                                      std::size_t limit) const;
    SenderIndex sender_index() const;
    // The newest logged entry with each of `keys` (absent keys are left out).
    std::vector<StoredMessage> find_messages(const std::vector<MessageKey>& keys) const;
    // Chat and message id of the entry with that seq; none when evicted or never given.
    std::optional<MessageRef> message_id_for_seq(std::uint64_t seq) const;
    // The seq of the newest message ever appended (0 before the first).
    std::uint64_t newest_seq() const;
    // The only known chat, or an error text meant for the agent.
    Result<std::int64_t> default_chat() const;
    std::optional<ChatInfo> chat(std::int64_t chat_id) const;
    std::vector<ChatInfo> chats() const;  // no defined order
    std::vector<AgentProfile> profiles() const;  // no defined order
    std::vector<Participant> participants(std::int64_t chat_id) const;  // no defined order
    // A chat's streak (the highest of all chats when none given) has reached BOT_STREAK_LIMIT.
    bool bot_streak_exceeded(std::optional<std::int64_t> chat) const;
    ListeningGuard start_listening(std::int64_t bot_id);
    // Bot ids with at least one listening mark right now.
    std::set<std::int64_t> listening() const;

    // Signalled once per appended message, after its bookkeeping, with no lock held.
    Notifier& new_message() { return new_message_; }

    // ---- the hub front's fields (read and written only by the HTTP front) ----

    Guarded<ClientTable>& clients() { return clients_; }
    Guarded<std::optional<IdleState>>& idle() { return idle_; }

private:
    // Profiles, participants and streak after an append, then the wake-up.
    void note_message(const StoredMessage& message);
    // Appends under the log mutex; with `drop_duplicate` a known key appends nothing.
    std::optional<StoredMessage> append(StoredMessage message, bool index, bool drop_duplicate);

    Guarded<MessageLog> log_;
    Notifier new_message_;
    Guarded<ChatTable> chats_;
    Guarded<std::unordered_map<std::int64_t, AgentProfile>> profiles_;
    Guarded<std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, Participant>>> participants_;
    Guarded<std::unordered_set<std::int64_t>> legacy_warned_;
    Guarded<std::unordered_map<std::int64_t, std::uint32_t>> bot_streaks_;
    std::shared_ptr<ListeningTable> listening_;
    Guarded<std::optional<std::filesystem::path>> chat_cache_path_;
    // Serialises cache writes and remembers the newest snapshot written, so an
    // older snapshot never overwrites a newer one. Held across the write only,
    // never together with a table's lock.
    std::mutex cache_write_mutex_;
    std::uint64_t cache_written_ = 0;  // under cache_write_mutex_
    Guarded<ClientTable> clients_;
    Guarded<std::optional<IdleState>> idle_;
};

// "{id} ({title, else username, else ?})" per chat, sorted as text, joined with ", ".
std::string chat_label_list(const std::vector<ChatInfo>& chats);

}  // namespace quorvex::telegram
