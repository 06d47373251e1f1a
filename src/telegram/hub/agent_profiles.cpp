/*
 * Turns a bot's profile announcement into an AgentProfile and keeps one per bot id in a guarded
 * map, replacing that bot's earlier entry; all() copies the entries out under the same guard.
 * Messages from people, or without a sender id, never reach the parser.
 */
#include "telegram/hub/agent_profiles.hpp"

#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "telegram/model/profile_payload.hpp"

namespace quorvex::telegram {

void AgentProfiles::note(const StoredMessage& message) {
    if (!message.from_is_bot || !message.from_id) return;
    const auto payload_text = message.profile_payload();
    if (!payload_text) return;
    // Only messages whose profile_payload() yields text get parsed; a parse failure is logged and
    // the map stays as it was.
    auto payload = ProfilePayload::deserialize(*payload_text);
    if (!payload) {
        log::warn(log_targets::TELEGRAM_HUB,
                  fmt::format("failed to parse agent profile announcement: {}", payload.error().joined()));
        return;
    }
    AgentProfile profile{
        .bot_id = *message.from_id,
        .username = message.from_username,
        .name = payload->name ? payload->name : message.from_name,
        .model = std::move(payload->model),
        .description = std::move(payload->description),
        .chat_id = message.chat_id,
        .last_seen = message.date,
    };
    // The entry is overwritten unconditionally, so the order of note() calls, not the message
    // date, decides which profile stays.
    by_bot_.with([&](auto& profiles) { profiles[profile.bot_id] = std::move(profile); });
}

std::vector<AgentProfile> AgentProfiles::all() const {
    return by_bot_.with([](const auto& profiles) {
        std::vector<AgentProfile> out;
        out.reserve(profiles.size());
        for (const auto& [id, profile] : profiles) out.push_back(profile);
        return out;
    });
}

}  // namespace quorvex::telegram
