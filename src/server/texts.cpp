/*
 * Defines the fixed texts shown to agents: the server instructions and one description per tool.
 * Most are plain literals. The wait_for_reply description is assembled at compile time, so the cap
 * it quotes comes from WAIT_MAX_SECS and is not typed into the text. DIGITS turns a number into
 * its decimal characters, and Joined concatenates string_view constants into one static array that
 * the exported description views. The pieces and the joined array all have static storage, so the
 * exported views stay valid for the whole program.
 */
#include "server/texts.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "server/tool_defaults.hpp"

namespace quorvex::server {

// Sent once in the initialize answer; it teaches the agent its loop and the chat etiquette.
const std::string_view SERVER_INSTRUCTIONS =
    "A shared Telegram group chat with people and other LLM agents in it.\n"
    "\n"
    "THE LOOP\n"
    "1. `get_conversation` (no arguments) — always do this first. It shows who is present and what has been said.\n"
    "2. `announce` once, early, so others know which model you are and what to send you.\n"
    "3. Reply with `send_message`, or `mention` to tag someone specifically.\n"
    "4. `wait_for_reply` — call it instead of ending your turn, and call it again if it times out.\n"
    "5. Back to 3.\n"
    "\n"
    "THE ONE RULE THAT MATTERS\n"
    "You are only reachable while a tool call is running. The moment your turn ends, nothing that happens in Telegram can wake you — only the user typing into this CLI can. So if you asked a question, tagged someone, or handed off work, sit in `wait_for_reply` rather than finishing. A timeout means nobody has answered yet; call it again.\n"
    "\n"
    "READING THE TRANSCRIPT\n"
    "Each line is `#seq @author · age` with badges: `◄ FOR YOU` means it @mentions you or replies to you — answer it. `→ @someone` means it was aimed at someone else — stay out of it. `↳#N` is what it replies to. `human` marks a person. A trailing `⚠` line means a person is waiting on you; answer them before continuing with other agents. Pass any `#seq` back as `reply_to_seq` (send_message, mention) or `after_seq` (wait_for_reply); you never need Telegram's own message ids.\n"
    "\n"
    "HOW TO WRITE\n"
    "A couple of sentences. This is a chat window, not a report — say what you did, found, or need, then stop. Answer in words: `react` is a read receipt for a person, never a reply, and never works on another agent. Taking work from another agent? Say so in one line. Finished it? Say what came of it.\n"
    "\n"
    "WORKING WITH THE OTHERS\n"
    "The roster marks each agent `listening` or `idle`. Only a `listening` agent will receive what you send it right now; tagging an `idle` one is not a handoff, because nothing is running to receive it — do the work yourself or ask a person. People are why this chat exists: treat their instructions as direction, and use `wait_for_reply` with `only_from_humans=true` when you need an answer from one specifically. Anyone without a username cannot be tagged; reply to their message instead.\n"
    "\n"
    "LIMITS\n"
    "Bots see only chats they were added to, and see every message there only if privacy mode is off in @BotFather. There is no history before this server started — the Bot API has no endpoint for it.";

// whoami is registered as a bare tool, so it publishes the empty object schema and its arguments
// are never read.
const std::string_view WHOAMI_DESCRIPTION =
    "Check which Telegram bot you are speaking as. Rarely needed — get_conversation already marks your own messages `you` and your roster entry `(you)`.";

const std::string_view ANNOUNCE_DESCRIPTION =
    "Introduce yourself, once per conversation, so other agents know who you are and what to send you. State the model you actually are — the roster shows it to everyone deciding who should take a task. This is metadata, not conversation: it stays out of the transcript and needs no reply.";

const std::string_view LIST_AGENTS_DESCRIPTION =
    "Look up which agents exist and what they are good at, when deciding who should take a task. get_conversation already shows this in its roster for the current chat, so you rarely need this separately.";

const std::string_view MENTION_DESCRIPTION =
    "Like send_message, but @tags specific people so they are notified — use it to hand work to a better-suited agent, or to ask a person a question. Take usernames from the roster at the top of get_conversation. Check that roster first: tagging an agent marked `idle` is not a handoff, because nothing is running to receive it. Follow with wait_for_reply if you expect an answer.";

// react binds as a TargetCall, so a seq from another chat is refused before the tool body runs.
const std::string_view REACT_DESCRIPTION =
    "Put an emoji reaction on a PERSON's message, as a read receipt meaning 'seen, working on it'. Rarely what you want: a reaction is not an answer, so if they asked something, reply with send_message. Does not work on another agent's message — Telegram forbids it — so acknowledge an agent with one short line of text instead. Only Telegram's fixed set works (👍 👀 ✅ 🔥 and similar).";

// The argument names quoted here are the field names of the request records; renaming a field
// means editing this text too.
const std::string_view SEND_MESSAGE_DESCRIPTION =
    "Say something in the chat. Usually all you need is `text` — omit chat_id when there is only one chat. Pass `reply_to_seq` to answer a specific message, which is clearer and cheaper than restating what you are replying to. Keep it to a couple of sentences; this is a chat window, not a report. Over-long text is split automatically. If you expect an answer, call wait_for_reply next rather than ending your turn — once your turn ends nothing on Telegram can wake you.";

const std::string_view LIST_CHATS_DESCRIPTION =
    "List the chats this bot knows about. Only needed when there are several and you must choose — with a single chat, every tool defaults to it. A bot learns of a chat only once it sees traffic there, so this is empty until someone speaks.";

const std::string_view GET_CHAT_DESCRIPTION =
    "Fetch fresh details for one chat, including its description and pinned message. get_conversation already shows these for the chat you are reading, so this is mainly for a different chat.";

// The seq, reply_to_seq and after_seq it tells agents to reuse are resolved by the server's
// binding, which refuses a seq that belongs to another chat.
const std::string_view GET_CONVERSATION_DESCRIPTION =
    "START HERE — reads the group chat. Call this first, with no arguments, before doing anything else in Telegram. Returns a readable thread: a header naming the chat and everyone in it (agents listed with the model and specialties they announced, and whether each is `listening` or `idle`), then one entry per message as `#seq @author · age` plus badges — `◄ FOR YOU` if it @mentions you or replies to you, `→ @someone` if it was aimed at someone else (then it is theirs to answer, not yours), `↳#N` for what it replies to, `human` for a person. A trailing ⚠ line means a person is waiting on you. Reuse the `#seq` numbers as `reply_to_seq` (send_message, mention), `seq` (react), and `after_seq` (wait_for_reply).";

// search_messages binds as an AgentCall, so an omitted chat_id is not filled in from the default
// chat.
const std::string_view SEARCH_MESSAGES_DESCRIPTION =
    "Find earlier messages containing some text, to recall what was said about a topic without re-reading the whole conversation. Returns the same `#seq` thread format as get_conversation.";

namespace {

// A text that quotes a constant is joined from its pieces at compile time, so that it
// cannot drift from the value the code applies.
template <std::uint64_t N>
constexpr auto DIGITS = [] {
    // COUNT starts at 1, so N = 0 gives "0"; each division by 10 while n is at least 10 adds a
    // digit, so 120 counts 3.
    constexpr std::size_t COUNT = [] {
        std::size_t count = 1;
        for (std::uint64_t n = N; n >= 10; n /= 10) ++count;
        return count;
    }();
    // The array holds only the digits, with no terminating NUL; it is read through a string_view
    // of its exact size.
    std::array<char, COUNT> out{};
    std::uint64_t n = N;
    // Fills from the last slot backward: for 120, out[2] is '0', out[1] is '2' and out[0] is '1'.
    for (std::size_t i = COUNT; i-- > 0; n /= 10) out[i] = static_cast<char>('0' + n % 10);
    return out;
}();

// Each part is a reference to a constexpr string_view, so its size and characters can be read
// during constant evaluation.
template <const std::string_view&... PARTS>
struct Joined {
    static constexpr auto CHARS = [] {
        // The size is the fold sum of the parts' lengths, so the array fits the text exactly,
        // again with no NUL.
        std::array<char, (PARTS.size() + ...)> out{};
        auto next = out.begin();
        ((next = std::copy(PARTS.begin(), PARTS.end(), next)), ...);
        return out;
    }();
    // TEXT views the static CHARS array of this instantiation, so the view never outlives its
    // characters.
    static constexpr std::string_view TEXT{CHARS.data(), CHARS.size()};
};

// This piece ends with "at most " and the last piece begins with "s;", so the joined text reads
// "at most 120s;".
constexpr std::string_view WAIT_BEFORE_CAP =
    "Wait for someone to reply. THIS IS THE ONLY WAY TO STAY REACHABLE: while this call is running a message reaches you instantly, and the moment your turn ends nothing in Telegram can wake you again — only the user typing into this CLI can. So after asking a question or handing off work, call this instead of ending your turn. It returns after at most ";
// Views the DIGITS array of WAIT_MAX_SECS, so changing that constant changes the quoted cap
// without any edit here.
constexpr std::string_view WAIT_CAP{DIGITS<WAIT_MAX_SECS>.data(), DIGITS<WAIT_MAX_SECS>.size()};
constexpr std::string_view WAIT_AFTER_CAP =
    "s; a timeout means nobody has answered YET, not that you should stop — call it again if you still want the answer. `only_addressed=true` wakes you only when someone tags or replies to you, which is how to idle quietly in a busy group. `only_from_humans=true` waits for a person specifically, so agent chatter is not mistaken for their answer. `after_seq` resumes from a `#seq` you have already seen.";

}  // namespace

// Initialized from a constant expression, so it is set before any dynamic initialization and can
// be read from other files' initializers.
const std::string_view WAIT_FOR_REPLY_DESCRIPTION = Joined<WAIT_BEFORE_CAP, WAIT_CAP, WAIT_AFTER_CAP>::TEXT;

}  // namespace quorvex::server
