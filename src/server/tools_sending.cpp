// send_message and mention: the agent's words into the chat, through its own bot.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "server/send_results.hpp"
#include "server/tool_server.hpp"

namespace quorvex::server {

namespace {

// Only the outermost text of a send failure reaches the agent.
boost::asio::awaitable<ToolResult> send_and_report(std::shared_ptr<AgentSession> session, std::int64_t chat,
                                                   std::string text, std::optional<std::int64_t> reply_to) {
    auto sent = co_await session->send_text(chat, std::move(text), reply_to);
    if (!sent) co_return internal_error(sent.error().text());
    co_return format_send_result(*sent);
}

}  // namespace

boost::asio::awaitable<ToolResult> ToolServer::send_message(SendMessageRequest request, CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto chat = resolve_chat(**session, request.chat_id);
    if (!chat) co_return std::move(chat).error();
    auto target = resolve_reply_target(**session, *chat, request.reply_to_seq, request.reply_to_message_id);
    if (!target) co_return std::move(target).error();
    co_return co_await send_and_report(*session, *chat, std::move(request.text), *target);
}

boost::asio::awaitable<ToolResult> ToolServer::mention(MentionRequest request, CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto chat = resolve_chat(**session, request.chat_id);
    if (!chat) co_return std::move(chat).error();
    if (request.usernames.empty())
        co_return invalid_params("usernames must not be empty; use send_message to address the chat generally");
    auto target = resolve_reply_target(**session, *chat, request.reply_to_seq, request.reply_to_message_id);
    if (!target) co_return std::move(target).error();
    auto text = fmt::format("{} {}", fmt::join(mention_tags(request.usernames), " "), request.text);
    co_return co_await send_and_report(*session, *chat, std::move(text), *target);
}

}  // namespace quorvex::server
