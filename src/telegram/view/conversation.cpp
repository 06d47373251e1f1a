/*
 * Builds what an agent reads of a chat. conversation loads the chat's whole log, drops
 * announcements unless they are asked for, keeps the newest `limit` entries as MessageViews and,
 * when the chat is known, adds a header with the roster sorted by message count and the listed
 * agent profiles. render_transcript then turns the views and header into text. render_messages
 * renders a given list with no header and resolves its reply targets through find_messages. Both
 * build views against a by-key index whose pointers refer into a local vector, so that vector must
 * stay alive until every view is built.
 */
#include "telegram/view/conversation.hpp"

#include <algorithm>

#include "telegram/hub/queries.hpp"
#include "telegram/view/transcript.hpp"

namespace quorvex::telegram {

bool conversation_agents_filter(const AgentProfile& profile, std::int64_t chat,
                                const std::vector<RosterEntry>& roster) {
    // Being in the chat means announced in it (its chat_id) or having its bot among the chat's
    // participants. A profile with neither a model nor a description is dropped, since the header
    // would show nothing for it.
    const bool here = profile.chat_id == chat || std::any_of(roster.begin(), roster.end(), [&](const RosterEntry& e) {
                          return e.id == profile.bot_id;
                      });
    return here && (profile.model || profile.description);
}

Conversation conversation(const Hub& hub, std::int64_t chat, std::size_t limit, bool include_announcements,
                          bool include_json, const std::optional<BotIdentity>& identity) {
    const std::int64_t now = unix_now();
    const auto all = query(hub, chat, std::nullopt, true);
    // The index covers the whole log, including hidden announcements and older entries, so a reply
    // to a message outside the shown window still resolves to its seq and excerpt.
    const auto by_key = index_by_key(all);

    std::vector<const StoredMessage*> visible;
    visible.reserve(all.size());
    for (const auto& m : all)
        if (include_announcements || !m.is_announcement()) visible.push_back(&m);
    const std::size_t shown = std::min(limit, visible.size());
    // Example: 250 visible entries and limit 100 give shown 100, older 150, and views built from
    // index 150 on. Limit 0 shows nothing and counts every visible entry as older.
    const std::size_t older = visible.size() - shown;

    std::vector<MessageView> views;
    views.reserve(shown);
    for (std::size_t i = older; i < visible.size(); ++i)
        views.push_back(MessageView::build(*visible[i], identity, by_key, now));

    auto participants = hub.participants().in_chat(chat);
    // Stable, so participants with equal counts keep the order in which in_chat returned them.
    std::stable_sort(participants.begin(), participants.end(),
                     [](const Participant& a, const Participant& b) { return a.message_count > b.message_count; });
    std::vector<RosterEntry> roster;
    roster.reserve(participants.size());
    for (auto& p : participants) {
        const bool is_self = identity && identity->id == p.id;
        roster.push_back(RosterEntry{std::move(p), is_self});
    }

    std::vector<AgentProfile> agents;
    // This filtering reads the roster, so it must run before the roster is moved into the header
    // below.
    for (auto& profile : hub.profiles().all())
        if (conversation_agents_filter(profile, chat, roster)) agents.push_back(std::move(profile));

    const auto chat_info = hub.chats().find(chat);
    std::optional<ConversationHeader> header;
    if (chat_info) {
        header = ConversationHeader{
            .chat_type = chat_info->type,
            .roster = std::move(roster),
            .agents = agents,
            .listening = listening_bots(*hub.listening()),
            .title = chat_info->title,
            .username = chat_info->username,
            .pinned = chat_info->pinned_message,
            .older = older,
        };
    }

    Conversation result;
    result.transcript = render_transcript(views, header);
    if (!views.empty()) result.newest_seq = views.back().seq;
    if (older > 0) result.older_cached = older;
    if (include_json) result.messages = std::move(views);
    result.agents = std::move(agents);
    return result;
}

std::string render_messages(const Hub& hub, const std::vector<StoredMessage>& messages,
                            const std::optional<BotIdentity>& identity) {
    // Checked here because render_transcript would print "(no messages yet)" for an empty list.
    if (messages.empty()) return {};
    const std::int64_t now = unix_now();
    // Only the reply targets are needed of the log: the newest entry with each key.
    std::vector<MessageKey> targets;
    for (const auto& m : messages)
        if (m.reply_to_message_id) targets.push_back(MessageKey{m.chat_id, *m.reply_to_message_id});
    const auto found = find_messages(hub, targets);
    const auto by_key = index_by_key(found);
    std::vector<MessageView> views;
    views.reserve(messages.size());
    for (const auto& m : messages) views.push_back(MessageView::build(m, identity, by_key, now));
    return render_transcript(views, std::nullopt);
}

}  // namespace quorvex::telegram
