// announce and react.

#include <fmt/format.h>

#include "server/announce_text.hpp"
#include "server/send_results.hpp"
#include "server/tool_server.hpp"

namespace quorvex::server {

namespace {

// The explanation a failed reaction is answered with, holding the whole chain.
Error react_failed_error(const Error& error) {
    return Error(fmt::format(
        "could not react to that message ({}). Telegram only allows reacting to messages this bot can see, which "
        "excludes other agents' messages. If you were acknowledging another agent, reply to them with one short line "
        "instead — say what you're doing, not just that you saw it.",
        error.joined(": ")));
}

}  // namespace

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
    auto reacted = co_await (*session)->set_reaction(*chat, **target, std::move(request.emoji));
    if (!reacted) co_return internal_error(react_failed_error(reacted.error()).text());
    co_return std::string("reacted");
}

}  // namespace quorvex::server
