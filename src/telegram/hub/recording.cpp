// Everything the hub learns enters here: polled and sent messages and chats.

#include <limits>

#include <fmt/format.h>

#include "log.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/model/profile_payload.hpp"

namespace quorvex::telegram {
namespace {

constexpr std::string_view recording_log_target = "quorvex::telegram::hub";

std::optional<std::string> pinned_text(const RawChat& chat) {
    if (!chat.pinned_message) return std::nullopt;
    if (chat.pinned_message->text) return chat.pinned_message->text;
    return chat.pinned_message->caption;
}

void refresh(std::optional<std::string>& field, const std::optional<std::string>& fresh) {
    if (fresh) field = fresh;
}

}  // namespace

std::optional<StoredMessage> Hub::append(StoredMessage message, bool index, bool drop_duplicate) {
    // The duplicate test and the append are one step, so two pollers
    // delivering the same message at once append it once.
    return log_.with([&](MessageLog& log) -> std::optional<StoredMessage> {
        if (drop_duplicate && log.indexed(DedupKey::of(message))) return std::nullopt;
        return log.push(std::move(message), index);
    });
}

std::optional<StoredMessage> Hub::ingest(RawMessage message) {
    record_chat(message.chat);
    StoredMessage stored = StoredMessage::from_raw(std::move(message));
    const bool dedup = dedup_enabled(stored.chat_id);
    auto appended = append(std::move(stored), dedup, dedup);
    if (appended) note_message(*appended);
    return appended;
}

StoredMessage Hub::record_sent(StoredMessage message) {
    const bool index = dedup_enabled(message.chat_id);
    StoredMessage appended = *append(std::move(message), index, false);
    note_message(appended);
    return appended;
}

bool Hub::dedup_enabled(std::int64_t chat_id) const {
    return chats_.with([&](const ChatTable& chats) {
        auto it = chats.by_id.find(chat_id);
        return it == chats.by_id.end() || it->second.type != "group";
    });
}

void Hub::warn_if_legacy_group(std::int64_t chat_id) {
    if (dedup_enabled(chat_id)) return;
    const bool first = legacy_warned_.with([&](auto& warned) { return warned.insert(chat_id).second; });
    if (!first) return;
    log::warn(recording_log_target,
              fmt::format("chat {} is a legacy basic group: Telegram gives each bot its own message numbering "
                          "there, so the same id means different messages to different agents. Deduplication is "
                          "disabled for this chat, which means a message several bots can see is logged once per "
                          "agent. Upgrade the group to a supergroup (Group Settings -> Group Type -> Public, or "
                          "enable slow mode) to fix this.",
                          chat_id));
}

void Hub::record_chat(const RawChat& chat) {
    auto pinned = pinned_text(chat);
    const bool save = chats_.with([&](ChatTable& chats) {
        auto [it, inserted] = chats.by_id.try_emplace(chat.id);
        ChatInfo& info = it->second;
        if (inserted) info.id = chat.id;
        const bool title_changed = !inserted && info.title != chat.title;
        info.type = chat.type;
        refresh(info.title, chat.title);
        refresh(info.username, chat.username);
        refresh(info.first_name, chat.first_name);
        refresh(info.last_name, chat.last_name);
        refresh(info.description, chat.description);
        refresh(info.pinned_message, pinned);
        return inserted || title_changed;
    });
    if (save) save_chat_cache();
}

void Hub::note_message(const StoredMessage& message) {
    if (message.from_is_bot && message.from_id) {
        if (auto payload_text = message.profile_payload()) {
            auto payload = ProfilePayload::deserialize(*payload_text);
            if (!payload) {
                log::warn(recording_log_target, fmt::format("failed to parse agent profile announcement: {}",
                                              payload.error().joined()));
            } else {
                AgentProfile profile{
                    .bot_id = *message.from_id,
                    .username = message.from_username,
                    .name = payload->name ? payload->name : message.from_name,
                    .model = std::move(payload->model),
                    .description = std::move(payload->description),
                    .chat_id = message.chat_id,
                    .last_seen = message.date,
                };
                profiles_.with([&](auto& profiles) { profiles[profile.bot_id] = std::move(profile); });
            }
        }
    }
    if (message.from_id) {
        participants_.with([&](auto& by_chat) {
            auto& chat = by_chat[message.chat_id];
            auto [it, inserted] = chat.try_emplace(*message.from_id);
            Participant& p = it->second;
            if (inserted) {
                p = Participant{
                    .name = message.from_name,
                    .username = message.from_username,
                    .id = *message.from_id,
                    .message_count = 1,
                    .last_date = message.date,
                    .is_bot = message.from_is_bot,
                    .is_human = !message.from_is_bot,
                    .has_username = message.from_username.has_value(),
                };
                return;
            }
            ++p.message_count;
            p.last_date = message.date;
            if (message.from_name) p.name = message.from_name;
            if (message.from_username) {
                p.username = message.from_username;
                p.has_username = true;
            }
        });
    }
    bot_streaks_.with([&](auto& streaks) {
        auto& count = streaks[message.chat_id];
        if (message.from_is_human)
            count = 0;
        else if (count < std::numeric_limits<std::uint32_t>::max())
            ++count;
    });
    new_message_.notify();
}

}  // namespace quorvex::telegram
