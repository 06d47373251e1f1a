// send_message and mention: the agent's words into the chat, through its own bot.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "server/send_results.hpp"
#include "server/tools.hpp"
#include "telegram/session/send.hpp"

namespace quorvex::server::tools {

namespace {

// Sends the text as the bound call and answers with the seqs it was recorded as.
ToolTask send_and_report(TargetCall call, std::string text) {
    auto sent = co_await telegram::send_text(call.agent, call.chat, std::move(text), call.target);
    if (!sent) co_return std::move(sent).error();
    co_return format_send_result(*sent);
}

}  // namespace

ToolTask send_message(TargetCall call, SendMessageRequest request) {
    auto answer = co_await send_and_report(std::move(call), std::move(request.text));
    co_return answer;
}

Result<void> check_before_target(const MentionRequest& request) {
    if (request.usernames.empty())
        return bad_request("usernames must not be empty; use send_message to address the chat generally");
    return ok();
}

ToolTask mention(TargetCall call, MentionRequest request) {
    auto text = fmt::format("{} {}", fmt::join(mention_tags(request.usernames), " "), request.text);
    auto answer = co_await send_and_report(std::move(call), std::move(text));
    co_return answer;
}

}  // namespace quorvex::server::tools
