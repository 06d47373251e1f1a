/*
 * Renders MessageViews into the plain-text transcript. render_transcript writes the optional
 * header, then each view as a "#seq sender · age · badges" line followed by its indented body.
 * Finally, it adds a warning when a human spoke last and the reading agent has not replied. The
 * header lists humans and agents from the roster separately, marks each other agent as listening
 * or idle from the listening set, and appends that agent's model and description from the header's
 * profiles.
 */
#include "telegram/view/transcript.hpp"

#include <string_view>

#include <fmt/format.h>

namespace quorvex::telegram {
namespace {

constexpr std::string_view DOT_SEPARATOR = " · ";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// " — model, description" of the entry's profile, or nothing.
std::string profile_suffix(const RosterEntry& entry, const std::vector<AgentProfile>& agents) {
    for (const auto& profile : agents) {
        // Only the first profile with the entry's bot id is used.
        if (profile.bot_id != entry.id) continue;
        std::vector<std::string> parts;
        if (profile.model) parts.push_back(*profile.model);
        if (profile.description) parts.push_back(*profile.description);
        return parts.empty() ? std::string{} : fmt::format(" — {}", joined(parts, ", "));
    }
    return {};
}

void render_header(std::string& out, const ConversationHeader& header) {
    out += fmt::format("{}{}{}", header.chat_type, DOT_SEPARATOR, header.title.value_or("(untitled)"));
    if (header.username) out += fmt::format(" @{}", *header.username);
    out += '\n';

    std::vector<std::string> humans;
    std::vector<std::string> agents;
    for (const auto& entry : header.roster) {
        std::string label;
        // A username is preferred. A name alone gets a hint to reply, and an entry with neither is
        // left out of both lists.
        if (entry.username)
            label = entry.is_self ? fmt::format("@{} (you)", *entry.username) : fmt::format("@{}", *entry.username);
        else if (entry.name)
            label = fmt::format("{} (no username — reply to reach)", *entry.name);
        else
            continue;
        // Humans get no listening or profile annotation.
        if (entry.is_human) {
            humans.push_back(std::move(label));
            continue;
        }
        // The reading agent's own entry carries only "(you)", with no listening state.
        if (!entry.is_self)
            label += header.listening.contains(entry.id) ? " (listening)"
                                                         : " (idle — will not see this until its next turn)";
        label += profile_suffix(entry, header.agents);
        agents.push_back(std::move(label));
    }
    if (!humans.empty()) out += fmt::format("humans: {}\n", joined(humans, DOT_SEPARATOR));
    if (!agents.empty()) out += fmt::format("agents: {}\n", joined(agents, DOT_SEPARATOR));
    if (header.pinned) out += fmt::format("pinned: {}\n", *header.pinned);
    if (header.older > 0)
        out += fmt::format("({} older message(s) cached above — raise `limit` to see them)\n", header.older);
    out += '\n';
}

// Each line indented by two spaces; CR LF and LF end lines, a final line feed
// starts no new line, and an empty text has no lines.
void render_body(std::string& out, std::string_view text) {
    // Example: "a\r\nb\n" gives the lines "  a" and "  b". A CR not followed by LF stays in the
    // line.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out += "  ";
        out += line;
        out += '\n';
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void render_view(std::string& out, const MessageView& view) {
    std::string sender = view.is_self ? "you" : view.from ? fmt::format("@{}", *view.from) : "unknown";
    std::vector<std::string> badges;
    // Being addressed outranks mentions, so "◄ FOR YOU" replaces the mention badge. Otherwise,
    // mentions ["a","b"] give "→ @a @b".
    if (view.addressed_to_me)
        badges.emplace_back("◄ FOR YOU");
    else if (!view.mentions.empty())
        badges.push_back(fmt::format("→ @{}", joined(view.mentions, " @")));
    if (view.reply_to)
        badges.push_back(view.reply_to->seq ? fmt::format("↳#{}", *view.reply_to->seq) : std::string("↳(older)"));
    if (view.from_is_human) badges.emplace_back("human");

    // Example line: "#42 you · 5m · ↳#40".
    out += fmt::format("#{} {}{}{}", view.seq, sender, DOT_SEPARATOR, view.age);
    if (!badges.empty()) {
        out += DOT_SEPARATOR;
        out += joined(badges, DOT_SEPARATOR);
    }
    out += '\n';
    if (view.text)
        render_body(out, *view.text);
    else
        out += "  (no text)\n";
}

}  // namespace

std::string render_transcript(const std::vector<MessageView>& views, const std::optional<ConversationHeader>& header) {
    std::string out;
    if (header) render_header(out, *header);
    // The header, if any, is still printed above the empty-chat note.
    if (views.empty()) {
        out += "(no messages yet)";
        return out;
    }
    for (const auto& view : views) render_view(out, view);

    // Only the shown views count. Each human message resets answered, a later message of the
    // agent's own sets it, and other bots change nothing. Example: human #10, self #11, human #12,
    // bot #13 leaves #12 unanswered, so the warning is printed.
    const MessageView* last_human = nullptr;
    bool answered = false;
    for (const auto& view : views) {
        if (view.from_is_human) {
            last_human = &view;
            answered = false;
        } else if (view.is_self) {
            answered = true;
        }
    }
    if (last_human && !answered) {
        const std::string who = last_human->from ? fmt::format("@{}", *last_human->from) : "a person";
        out += fmt::format(
            "\n⚠ {} spoke last at #{} and you have not replied since. If it was aimed at you, answer it before "
            "carrying on with other agents.\n",
            who, last_human->seq);
    }
    return out;
}

}  // namespace quorvex::telegram
