// Message views and the transcript text.

#include <limits>

#include <gtest/gtest.h>

#include "telegram/view/message_view.hpp"
#include "telegram/view/transcript.hpp"

namespace quorvex::telegram {
namespace {

// message_id mirrors seq so each case needs only one number. age defaults to now.
MessageView view(std::uint64_t seq, std::optional<std::string> from, std::optional<std::string> text) {
    MessageView v;
    v.seq = seq;
    v.message_id = static_cast<std::int64_t>(seq);
    v.age = "now";
    v.from = std::move(from);
    v.text = std::move(text);
    return v;
}

// has_username follows whether a username was given, and is_bot is the opposite of human, so each
// entry is either a person or a bot.
RosterEntry entry(std::int64_t id, std::optional<std::string> name, std::optional<std::string> username, bool human,
                  bool self = false) {
    RosterEntry e;
    e.id = id;
    e.name = std::move(name);
    e.username = username;
    e.has_username = username.has_value();
    e.is_human = human;
    e.is_bot = !human;
    e.is_self = self;
    return e;
}

// A full transcript: header, three messages and the closing warning. Each line shows the message's
// seq as #N, and a reply points at its target's seq.
TEST(Transcript, GoldenExample) {
    ConversationHeader header;
    header.chat_type = "supergroup";
    header.title = "Dev room";
    header.roster = {entry(1, "alice", "alice", true), entry(2, "scout_bot", "scout_bot", false, true),
                     entry(3, "other_bot", "other_bot", false), entry(4, "Bob", std::nullopt, true)};
    AgentProfile other;
    other.bot_id = 3;
    other.model = "m1";
    other.description = "reviews";
    header.agents = {other};
    // Only bot 3 is listening, so only it is marked (listening). scout_bot is the self entry and
    // shows as (you), with no listening mark.
    header.listening = {3};
    header.pinned = "Read the rules";
    header.older = 3;

    auto a = view(41, "alice", "Can someone look at this?");
    a.age = "5m";
    a.from_is_human = true;
    auto b = view(42, "scout_bot", "Looking now.");
    b.age = "2m";
    b.from_is_bot = true;
    b.is_self = true;
    // #42 is the agent's own message and a reply to #41, so it shows as you with ↳#41 and no human
    // badge.
    b.reply_to = ReplyRef{.message_id = 41, .seq = 41, .from = "alice", .excerpt = "Can someone look at this?"};
    auto c = view(43, "alice", "thanks!");
    c.from_is_human = true;
    // #43 comes from a person and is addressed to the agent. FOR YOU goes before the reply mark,
    // and the human badge comes last. As the last message, it also brings on the warning.
    c.addressed_to_me = true;
    c.reply_to = ReplyRef{.message_id = 42, .seq = 42, .from = "scout_bot", .excerpt = "Looking now."};

    EXPECT_EQ(render_transcript({a, b, c}, header),
              "supergroup · Dev room\n"
              "humans: @alice · Bob (no username — reply to reach)\n"
              "agents: @scout_bot (you) · @other_bot (listening) — m1, reviews\n"
              "pinned: Read the rules\n"
              "(3 older message(s) cached above — raise `limit` to see them)\n"
              "\n"
              "#41 @alice · 5m · human\n"
              "  Can someone look at this?\n"
              "#42 you · 2m · ↳#41\n"
              "  Looking now.\n"
              "#43 @alice · now · ◄ FOR YOU · ↳#42 · human\n"
              "  thanks!\n"
              "\n"
              "⚠ @alice spoke last at #43 and you have not replied since. If it was aimed at you, answer it before "
              "carrying on with other agents.\n");
}

// Header variants with no messages. A header is followed by a blank line and then the placeholder.
TEST(Transcript, HeaderShapes) {
    AgentProfile described;
    described.bot_id = 8;
    described.description = "only a description";
    AgentProfile bare;
    bare.bot_id = 9;
    struct Case {
        std::string_view name;
        std::optional<std::string> title, username;
        std::vector<RosterEntry> roster;
        std::string expected;
    } cases[] = {
        {"untitled, no roster", std::nullopt, std::nullopt, {}, "group · (untitled)\n\n(no messages yet)"},
        {"username after the title", "T", "tee", {}, "group · T @tee\n\n(no messages yet)"},
        {"nameless entry left out; idle agent; description only; bare profile adds nothing",
         std::nullopt,
         std::nullopt,
         {entry(7, std::nullopt, std::nullopt, true), entry(8, "helper", "helper_bot", false),
          entry(9, "plain", std::nullopt, false)},
         "group · (untitled)\n"
         "agents: @helper_bot (idle — will not see this until its next turn) — only a description · "
         "plain (no username — reply to reach) (idle — will not see this until its next turn)\n\n"
         "(no messages yet)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversationHeader header;
        header.chat_type = "group";
        header.title = c.title;
        header.username = c.username;
        header.roster = c.roster;
        // Both profiles are offered in each case. Bot 8's description is appended after its entry,
        // and bot 9's profile has no fields, so it adds nothing. Bot 7 has neither a name nor a
        // username and is left out of the roster.
        header.agents = {described, bare};
        EXPECT_EQ(render_transcript({}, header), c.expected);
    }
    // Without a header, only the placeholder is rendered.
    EXPECT_EQ(render_transcript({}, std::nullopt), "(no messages yet)");
}

TEST(Transcript, BadgesAndBodies) {
    struct Case {
        std::string_view name;
        MessageView view;
        std::string expected;
    };
    // A bot's message naming two others. Without from_is_human it carries no human badge.
    auto mentions = view(5, "bob_bot", "hi @a and @b");
    mentions.mentions = {"a", "b"};
    auto addressed = mentions;
    addressed.addressed_to_me = true;
    // This message has no sender, and its reply target has no seq, so it renders as unknown with
    // ↳(older).
    auto older_reply = view(6, std::nullopt, "x");
    older_reply.reply_to =
        ReplyRef{.message_id = 1, .seq = std::nullopt, .from = std::nullopt, .excerpt = std::nullopt};
    auto own = view(7, "scout_bot", "mine");
    own.is_self = true;
    // Body lines are indented by two spaces. CRLF and LF split lines but a lone CR does not, a
    // trailing line feed opens no new line, empty text adds no body line, and absent text shows
    // (no text).
    Case cases[] = {
        {"mentions joined with space-at", mentions, "#5 @bob_bot · now · → @a @b\n  hi @a and @b\n"},
        {"for you replaces the mention badge", addressed, "#5 @bob_bot · now · ◄ FOR YOU\n  hi @a and @b\n"},
        {"no sender, reply out of the log", older_reply, "#6 unknown · now · ↳(older)\n  x\n"},
        {"own message shows you", own, "#7 you · now\n  mine\n"},
        {"CRLF lines, final line feed starts no line", view(8, "b", "one\r\ntwo\r\n"), "#8 @b · now\n  one\n  two\n"},
        {"two line feeds give an indented empty line", view(9, "b", "a\n\nb"), "#9 @b · now\n  a\n  \n  b\n"},
        {"lone carriage return stays", view(10, "b", "a\rb"), "#10 @b · now\n  a\rb\n"},
        {"empty text gives no body line", view(11, "b", ""), "#11 @b · now\n"},
        {"no text", view(12, "b", std::nullopt), "#12 @b · now\n  (no text)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_transcript({c.view}, std::nullopt), c.expected);
    }
}

// The warning appears only when a person spoke last and no own message followed. Another agent
// speaking after the person does not clear it.
TEST(Transcript, LastSpeakerWarning) {
    auto person = view(1, std::nullopt, "hey");
    person.from_is_human = true;
    auto other_agent = view(2, "other_bot", "sure");
    auto own = view(3, "me_bot", "done");
    own.is_self = true;
    // With no sender name, the warning says "a person" instead of a handle.
    const std::string warning =
        "\n⚠ a person spoke last at #1 and you have not replied since. If it was aimed at you, answer it before "
        "carrying on with other agents.\n";
    EXPECT_EQ(render_transcript({person, other_agent}, std::nullopt),
              "#1 unknown · now · human\n  hey\n#2 @other_bot · now\n  sure\n" + warning);
    // An own message after the person's removes the warning.
    EXPECT_EQ(render_transcript({person, own}, std::nullopt),
              "#1 unknown · now · human\n  hey\n#3 you · now\n  done\n");
}

// age_text takes the message date and the current time and reports the elapsed time in whole
// units, rounded down. For example, 200000 s is 2 d 7 h 33 m 20 s and shows as 2d. A future date,
// such as 30 against 0, shows as now.
TEST(MessageView, AgeText) {
    // max − min is 2^64 − 1 seconds, and 18446744073709551615 / 86400 gives 213503982334601 whole
    // days.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t elapsed_or_date;
        std::int64_t now;
        std::string expected;
    } cases[] = {
        {30, 0, "now"},     {0, 0, "now"},
        {-59, 0, "now"},    {-60, 0, "1m"},
        {-3599, 0, "59m"},  {-3600, 0, "1h"},
        {-86399, 0, "23h"}, {-86400, 0, "1d"},
        {-200000, 0, "2d"}, {min, max, "213503982334601d"},  // the whole 64-bit range without overflow
        {max, min, "now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(age_text(c.elapsed_or_date, c.now), c.expected);
    }
}

// excerpt counts characters, not bytes, against the limit of 80. For example, 79 x's and two é's
// make 81 characters, so 80 are kept (ending with the first é) and an ellipsis is added.
TEST(MessageView, Excerpt) {
    const std::string eighty(80, 'x');
    const std::string seventy_nine(79, 'x');
    // cat builds each expected string by appending to a copy of its first argument.
    const auto cat = [](std::string a, std::string_view b) { return a.append(b); };
    struct Case {
        std::string_view name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"80 characters unchanged", eighty, eighty},
        {"81 characters cut with an ellipsis", cat(eighty, "y"), cat(eighty, "…")},
        {"line feed becomes a space, carriage return stays", "a\r\nb", "a\r b"},
        {"a non-ASCII character counts once", cat(seventy_nine, "éé"), cat(seventy_nine, "é…")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(excerpt(c.text, 80), c.expected);
    }
}

}  // namespace
}  // namespace quorvex::telegram
