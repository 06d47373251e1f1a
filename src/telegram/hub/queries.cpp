// Reading the hub's tables: every step copies under one mutex and returns the copy.

#include <algorithm>

#include <fmt/format.h>

#include "telegram/hub/hub.hpp"
#include "unicode.hpp"

namespace quorvex::telegram {
namespace {

bool in_chat(const StoredMessage& m, std::optional<std::int64_t> chat) { return !chat || m.chat_id == *chat; }

}  // namespace

std::vector<StoredMessage> Hub::query(std::optional<std::int64_t> chat, std::optional<std::uint64_t> after,
                                      bool include_announcements) const {
    return log_.with([&](const MessageLog& log) {
        std::vector<StoredMessage> out;
        const auto& messages = log.messages();
        // Seqs are consecutive, so the first entry past `after` is found by arithmetic.
        std::size_t start = 0;
        if (after && !messages.empty() && *after >= messages.front().seq)
            start = static_cast<std::size_t>(std::min<std::uint64_t>(*after - messages.front().seq + 1,
                                                                      messages.size()));
        for (auto it = messages.begin() + static_cast<std::ptrdiff_t>(start); it != messages.end(); ++it)
            if (in_chat(*it, chat) && (include_announcements || !it->is_announcement())) out.push_back(*it);
        return out;
    });
}

std::vector<StoredMessage> Hub::search(std::string_view needle, std::optional<std::int64_t> chat,
                                       std::size_t limit) const {
    if (limit == 0) return {};
    auto candidates = log_.with([&](const MessageLog& log) {
        std::vector<StoredMessage> out;
        for (const auto& m : log.messages())
            if (in_chat(m, chat) && !m.is_announcement() && m.text) out.push_back(m);
        return out;
    });
    // Lowering runs after the lock is released: the copies are this call's own.
    const std::string lowered_needle = unicode::full_lowercase(needle);
    std::vector<StoredMessage> matches;
    for (auto& m : candidates)
        if (unicode::full_lowercase(*m.text).find(lowered_needle) != std::string::npos) matches.push_back(std::move(m));
    if (matches.size() > limit)
        matches.erase(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(matches.size() - limit));
    return matches;
}

SenderIndex Hub::sender_index() const {
    return log_.with([](const MessageLog& log) {
        SenderIndex index;
        index.reserve(log.messages().size());
        for (const auto& m : log.messages())
            if (m.from_id) index[MessageKey{m.chat_id, m.message_id}] = *m.from_id;
        return index;
    });
}

std::vector<StoredMessage> Hub::find_messages(const std::vector<MessageKey>& keys) const {
    if (keys.empty()) return {};
    std::unordered_set<MessageKey, MessageKeyHash> wanted(keys.begin(), keys.end());
    return log_.with([&](const MessageLog& log) {
        std::vector<StoredMessage> out;
        // Newest first, so the first hit of each key is the newest entry with it.
        for (auto it = log.messages().rbegin(); it != log.messages().rend() && !wanted.empty(); ++it)
            if (wanted.erase(MessageKey{it->chat_id, it->message_id}) > 0) out.push_back(*it);
        return out;
    });
}

std::optional<MessageRef> Hub::message_id_for_seq(std::uint64_t seq) const {
    return log_.with([&](const MessageLog& log) -> std::optional<MessageRef> {
        for (const auto& m : log.messages())
            if (m.seq == seq) return MessageRef{m.chat_id, m.message_id};
        return std::nullopt;
    });
}

std::uint64_t Hub::newest_seq() const {
    return log_.with([](const MessageLog& log) { return log.next_seq() - 1; });
}

std::string chat_label_list(const std::vector<ChatInfo>& chats) {
    std::vector<std::string> labels;
    labels.reserve(chats.size());
    for (const auto& chat : chats)
        labels.push_back(fmt::format("{} ({})", chat.id, chat.title ? *chat.title : chat.username.value_or("?")));
    std::sort(labels.begin(), labels.end());
    return fmt::format("{}", fmt::join(labels, ", "));
}

Result<std::int64_t> Hub::default_chat() const {
    auto known = chats();
    if (known.size() == 1) return known.front().id;
    if (known.empty())
        return Error(
            "no chats known yet. A bot only learns about a chat once it sees traffic there, so send a message in "
            "the group (or DM the bot) and try again.");
    return Error(fmt::format("several chats are known, so `chat_id` is required: {}", chat_label_list(known)));
}

std::optional<ChatInfo> Hub::chat(std::int64_t chat_id) const {
    return chats_.with([&](const ChatTable& chats) -> std::optional<ChatInfo> {
        auto it = chats.by_id.find(chat_id);
        if (it == chats.by_id.end()) return std::nullopt;
        return it->second;
    });
}

std::vector<ChatInfo> Hub::chats() const {
    return chats_.with([](const ChatTable& chats) {
        std::vector<ChatInfo> out;
        out.reserve(chats.by_id.size());
        for (const auto& [id, info] : chats.by_id) out.push_back(info);
        return out;
    });
}

std::vector<AgentProfile> Hub::profiles() const {
    return profiles_.with([](const auto& profiles) {
        std::vector<AgentProfile> out;
        out.reserve(profiles.size());
        for (const auto& [id, profile] : profiles) out.push_back(profile);
        return out;
    });
}

std::vector<Participant> Hub::participants(std::int64_t chat_id) const {
    return participants_.with([&](const auto& by_chat) {
        std::vector<Participant> out;
        auto it = by_chat.find(chat_id);
        if (it == by_chat.end()) return out;
        out.reserve(it->second.size());
        for (const auto& [id, participant] : it->second) out.push_back(participant);
        return out;
    });
}

bool Hub::bot_streak_exceeded(std::optional<std::int64_t> chat) const {
    const std::uint32_t count = bot_streaks_.with([&](const auto& streaks) -> std::uint32_t {
        if (chat) {
            auto it = streaks.find(*chat);
            return it == streaks.end() ? 0 : it->second;
        }
        std::uint32_t highest = 0;
        for (const auto& [id, streak] : streaks) highest = std::max(highest, streak);
        return highest;
    });
    return count >= BOT_STREAK_LIMIT;
}

}  // namespace quorvex::telegram
