// announce and react.

#include "server/agent_steps.hpp"
#include "server/announce_text.hpp"
#include "server/send_results.hpp"
#include "server/tool_server.hpp"

namespace quorvex::server {

boost::asio::awaitable<ToolResult> ToolServer::announce(AnnounceRequest request, CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto chat = resolve_chat(**session, request.chat_id);
    if (!chat) co_return std::move(chat).error();
    auto me = co_await (*session)->get_me();
    if (!me) co_return internal_error(me.error().text());
    const AnnounceSources sources{std::move(request.name),     std::move(request.model),
                                  std::move(request.description), (*session)->display_name(),
                                  (*session)->model(),          (*session)->description()};
    auto text = announcement_text(sources, *me);
    if (!text) co_return invalid_params(text.error().text());
    // An announcement never replies to a message.
    auto sent = co_await (*session)->send_text(*chat, std::move(*text), std::nullopt);
    if (!sent) co_return internal_error(sent.error().text());
    co_return format_send_result(*sent);
}

boost::asio::awaitable<ToolResult> ToolServer::react(ReactRequest request, CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto chat = resolve_chat(**session, request.chat_id);
    if (!chat) co_return std::move(chat).error();
    auto target = resolve_reply_target(**session, *chat, request.seq, request.message_id);
    if (!target) co_return std::move(target).error();
    if (!*target) co_return invalid_params("pass seq (preferred) or message_id to react to");
    auto reacted = co_await set_reaction(*session, *chat, **target, std::move(request.emoji));
    if (!reacted) co_return internal_error(react_failed_error(reacted.error()).text());
    co_return std::string("reacted");
}

}  // namespace quorvex::server
