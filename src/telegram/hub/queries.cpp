/*
 * Answers read-only questions about the hub's message log. Each function does its scan inside
 * hub.log().with, which hands it the log, and returns copies, so callers keep nothing that refers
 * into the log. query and search filter by chat and by announcement. find_messages looks entries
 * up by key, newest first. message_id_for_seq maps a seq to its chat and message id. search takes
 * its candidates inside with and does its case folding on those copies afterwards.
 */
#include "telegram/hub/queries.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "text/unicode.hpp"

namespace quorvex::telegram {
namespace {

// An empty `chat` matches every message; otherwise only messages whose chat_id equals it match.
bool in_chat(const StoredMessage& m, std::optional<std::int64_t> chat) { return !chat || m.chat_id == *chat; }

}  // namespace

std::vector<StoredMessage> query(const Hub& hub, std::optional<std::int64_t> chat, std::optional<std::uint64_t> after,
                                 bool include_announcements) {
    return hub.log().with([&](const MessageLog& log) {
        std::vector<StoredMessage> out;
        // Starts at log.after(*after) when a start seq is given, else at the oldest entry, so the
        // result keeps the log's order.
        for (auto it = after ? log.after(*after) : log.messages().begin(); it != log.messages().end(); ++it)
            if (in_chat(*it, chat) && (include_announcements || !it->is_announcement())) out.push_back(*it);
        return out;
    });
}

std::vector<StoredMessage> search(const Hub& hub, std::string_view needle, std::optional<std::int64_t> chat,
                                  std::size_t limit) {
    // A zero limit returns at once, before the log is touched.
    if (limit == 0) return {};
    auto candidates = hub.log().with([&](const MessageLog& log) {
        std::vector<StoredMessage> out;
        // Only entries that have text are kept, so *m.text below is always engaged; announcements
        // are never searched.
        for (const auto& m : log.messages())
            if (in_chat(m, chat) && !m.is_announcement() && m.text) out.push_back(m);
        return out;
    });
    // Lowering runs after the lock is released: the copies are this call's own.
    const std::string lowered_needle = unicode::full_lowercase(needle);
    std::vector<StoredMessage> matches;
    // Each candidate's text is fully lowercased and searched for the lowercased needle. A hit is
    // moved out of candidates, which is not read again. An empty needle is found at offset 0 of
    // every text, so it matches every candidate.
    for (auto& m : candidates)
        if (unicode::full_lowercase(*m.text).find(lowered_needle) != std::string::npos) matches.push_back(std::move(m));
    // Keeps the newest `limit` matches by erasing from the front. With 5 matches and limit 2, the
    // first 3 are erased, and the last two stay in log order.
    if (matches.size() > limit)
        matches.erase(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(matches.size() - limit));
    return matches;
}

std::vector<StoredMessage> find_messages(const Hub& hub, const std::vector<MessageKey>& keys) {
    if (keys.empty()) return {};
    // Duplicate keys collapse in the set, so each key yields at most one entry.
    std::unordered_set<MessageKey, MessageKeyHash> wanted(keys.begin(), keys.end());
    return hub.log().with([&](const MessageLog& log) {
        // The scan stops as soon as every wanted key has been found. The output is newest first,
        // not in the order of `keys`.
        std::vector<StoredMessage> out;
        // Newest first, so the first hit of each key is the newest entry with it.
        for (auto it = log.messages().rbegin(); it != log.messages().rend() && !wanted.empty(); ++it)
            if (wanted.erase(MessageKey{it->chat_id, it->message_id}) > 0) out.push_back(*it);
        return out;
    });
}

std::optional<MessageRef> message_id_for_seq(const Hub& hub, std::uint64_t seq) {
    return hub.log().with([&](const MessageLog& log) -> std::optional<MessageRef> {
        // A linear scan over every entry; the first entry with that seq is returned.
        for (const auto& m : log.messages())
            if (m.seq == seq) return MessageRef{m.chat_id, m.message_id};
        return std::nullopt;
    });
}

std::uint64_t newest_seq(const Hub& hub) {
    // The newest append's seq is one below the log's next seq.
    return hub.log().with([](const MessageLog& log) { return log.next_seq() - 1; });
}

}  // namespace quorvex::telegram
