#pragma once
// The shared conversation state of one process. It holds small types, each in
// a file of its name: the message log, the chat directory with its cache, the
// agent profiles, the participants with their bot streaks, the listening
// marks and the hub front's client table and idle state; and the wake-up
// notification. Recording a message is the one step that reaches several.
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

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.hpp"
#include "telegram/hub/agent_profiles.hpp"
#include "telegram/hub/chat_directory.hpp"
#include "telegram/hub/front_state.hpp"
#include "telegram/hub/guarded.hpp"
#include "telegram/hub/listening.hpp"
#include "telegram/hub/message_key.hpp"
#include "telegram/hub/message_log.hpp"
#include "telegram/hub/participants.hpp"
#include "telegram/hub/records.hpp"
#include "telegram/model/chat_records.hpp"
#include "telegram/model/raw_records.hpp"
#include "telegram/model/stored_message.hpp"
#include "wakeup.hpp"

namespace quorvex::telegram {

// Where a #seq handle points: the chat as well as the message id.
struct MessageRef {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;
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
    // Inserts or refreshes the chat; when it is new or its title changed the chat
    // cache is due a save (see chat_cache_saver.hpp). Writes nothing itself.
    void record_chat(const RawChat& chat);
    // False only for a known chat of type exactly "group" (a legacy basic group).
    bool dedup_enabled(std::int64_t chat_id) const;
    // Logs the legacy basic group warning once per such chat.
    void warn_if_legacy_group(std::int64_t chat_id);

    // ---- chat cache ----

    // Reads the cache file into the chat table and remembers the path for saves. Never fails.
    void load_chat_cache(std::filesystem::path path);
    // Rewrites the cache file from the chat table, atomically, when it is behind
    // the table; no-op without a path. Never fails.
    void save_chat_cache();
    // Raised whenever the cache file falls behind the chat table.
    Wakeup& chat_changes() { return chats_.changes(); }
    // Cache file writes tried so far (for tests and diagnostics).
    std::uint64_t chat_cache_writes() const { return chats_.cache_writes(); }

    // ---- queries ----

    // Copies of the entries, oldest first, in `chat` (any when none), with a seq
    // above `after` (any when none), announcements only when asked for.
    std::vector<StoredMessage> query(std::optional<std::int64_t> chat, std::optional<std::uint64_t> after,
                                     bool include_announcements) const;
    // The newest `limit` non-announcements whose text contains `needle` ignoring case, oldest first.
    std::vector<StoredMessage> search(std::string_view needle, std::optional<std::int64_t> chat,
                                      std::size_t limit) const;
    SenderIndex sender_index() const;
    // The log itself, for a step that judges entries where they lie and copies
    // only what it returns (the wait). The step runs under the log's mutex.
    const Guarded<MessageLog>& log() const { return log_; }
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
    Wakeup& new_message() { return new_message_; }

    // ---- the hub front's fields (read and written only by the HTTP front) ----

    Guarded<ClientTable>& clients() { return front_.clients; }
    Guarded<std::optional<IdleState>>& idle() { return front_.idle; }

private:
    // Profiles, participants and streak after an append, then the wake-up.
    void note_message(const StoredMessage& message);
    // Appends under the log mutex; with `drop_duplicate` a known key appends nothing.
    std::optional<StoredMessage> append(StoredMessage message, bool index, bool drop_duplicate);

    Guarded<MessageLog> log_;
    Wakeup new_message_;
    ChatDirectory chats_;
    AgentProfiles profiles_;
    Participants participants_;
    std::shared_ptr<ListeningTable> listening_;
    FrontState front_;
};

}  // namespace quorvex::telegram
