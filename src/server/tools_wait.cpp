// wait_for_reply: how an agent keeps its turn open until someone answers.

#include <algorithm>

#include <fmt/format.h>

#include "server/tools.hpp"
#include "server/wait.hpp"

namespace quorvex::server::tools {

ToolAnswer wait_for_reply(AgentCall call, WaitForReplyRequest request) {
    const auto seconds = std::min(request.timeout_secs.value_or(WAIT_DEFAULT_SECS), WAIT_MAX_SECS);
    ReplyWait wait;
    wait.chat_id = request.chat_id;
    wait.after_seq = request.after_seq;
    wait.exclude_own_messages = request.exclude_own_messages.value_or(true);
    wait.only_addressed = request.only_addressed.value_or(false);
    wait.only_from_humans = request.only_from_humans.value_or(false);
    wait.timeout = std::chrono::seconds(seconds);
    auto messages = co_await wait_for_reply_as(call.agent, wait);
    if (!messages) co_return std::move(messages).error();
    if (messages->empty())
        co_return fmt::format(
            "nothing new after {}s. If you are still expecting a reply, call wait_for_reply again rather than "
            "ending your turn — once your turn ends nothing on Telegram can wake you.",
            seconds);
    auto rendered = co_await call.agent->render_messages(std::move(*messages));
    co_return rendered;
}

}  // namespace quorvex::server::tools
