// The Hub's steps that belong to one of its small types alone.

#include "telegram/hub/hub.hpp"

#include <utility>

namespace quorvex::telegram {

Hub::Hub() : listening_(std::make_shared<ListeningTable>()) {}

void Hub::record_chat(const RawChat& chat) { chats_.record(chat); }
bool Hub::dedup_enabled(std::int64_t chat_id) const { return chats_.dedup_enabled(chat_id); }
void Hub::warn_if_legacy_group(std::int64_t chat_id) { chats_.warn_if_legacy_group(chat_id); }
void Hub::load_chat_cache(std::filesystem::path path) { chats_.load_cache(std::move(path)); }
void Hub::save_chat_cache() { chats_.save_cache(); }
Result<std::int64_t> Hub::default_chat() const { return chats_.default_chat(); }
std::optional<ChatInfo> Hub::chat(std::int64_t chat_id) const { return chats_.find(chat_id); }
std::vector<ChatInfo> Hub::chats() const { return chats_.all(); }

std::vector<AgentProfile> Hub::profiles() const { return profiles_.all(); }

std::vector<Participant> Hub::participants(std::int64_t chat_id) const { return participants_.in_chat(chat_id); }
bool Hub::bot_streak_exceeded(std::optional<std::int64_t> chat) const {
    return participants_.bot_streak_exceeded(chat);
}

ListeningGuard Hub::start_listening(std::int64_t bot_id) { return telegram::start_listening(listening_, bot_id); }
std::set<std::int64_t> Hub::listening() const { return listening_bots(*listening_); }

}  // namespace quorvex::telegram
