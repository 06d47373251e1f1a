// wait_for_reply: how an agent keeps its turn open until someone answers.

#include <fmt/format.h>

#include "server/tool_defaults.hpp"
#include "server/tools.hpp"
#include "telegram/hub/wait.hpp"

namespace quorvex::server::tools {

// Refuses a runaway bot-only chat, then an unknown identity when a filter
// needs it; otherwise waits in the hub as the agent.
ToolTask wait_for_reply(AgentCall call, WaitForReplyRequest request) {
    // wait_seconds turns the optional timeout_secs into the wait actually used, and the same
    // number is quoted back in the empty answer.
    const auto seconds = wait_seconds(request.timeout_secs);
    // Own messages are excluded unless the request turns that off, while only_addressed stays off
    // unless the request asks for it.
    const bool exclude_own_messages = request.exclude_own_messages.value_or(true);
    const bool only_addressed = request.only_addressed.value_or(false);
    // The bot-streak refusal comes before getMe is awaited, so a runaway chat is refused even when
    // the identity is unknown.
    if (call.agent->hub()->participants().bot_streak_exceeded(request.chat_id))
        co_return Error(fmt::format(
            "the last {} messages in this chat were all from bots, with no person in between. Refusing to wait for "
            "more, because this is how two agents talk each other in circles indefinitely. End your turn, or send "
            "one message summarizing where things stand and what you need a human to decide. Waiting is allowed "
            "again as soon as a person says something.",
            telegram::BOT_STREAK_LIMIT));
    // identity is empty when getMe has not succeeded. That only ends the call when a filter needs
    // it; with both flags false the wait covers all traffic.
    auto identity = co_await call.agent->identity();
    if (!identity && (exclude_own_messages || only_addressed))
        co_return Error(
            "this bot's own identity is unknown (getMe has not succeeded — check the token and network), so "
            "`exclude_own_messages` and `only_addressed` cannot be applied. Retry, or set both to false to wait on "
            "all traffic in the chat.");

    telegram::WaitRequest wait;
    wait.chat_id = request.chat_id;
    wait.after_seq = request.after_seq;
    // The check above guarantees an identity whenever exclude_own_messages is true, so the
    // own-sender exclusion always gets the bot's id.
    if (identity && exclude_own_messages) wait.excluded_sender = identity->id;
    wait.only_from_humans = request.only_from_humans.value_or(false);
    wait.only_addressed = only_addressed;
    wait.identity = std::move(identity);
    wait.timeout = std::chrono::seconds(seconds);
    auto messages = co_await telegram::wait_for_messages(call.agent->hub(), std::move(wait));
    // Empty only when the deadline passed with nothing that got through the filter; the answer
    // urges another wait instead of ending the turn.
    if (messages.empty())
        co_return fmt::format(
            "nothing new after {}s. If you are still expecting a reply, call wait_for_reply again rather than "
            "ending your turn — once your turn ends nothing on Telegram can wake you.",
            seconds);
    auto rendered = co_await call.agent->render_messages(std::move(messages));
    co_return rendered;
}

}  // namespace quorvex::server::tools
