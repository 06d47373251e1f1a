// announce and react.

#include <fmt/format.h>

#include "server/announce_text.hpp"
#include "server/send_results.hpp"
#include "server/tools.hpp"
#include "telegram/session/send.hpp"

namespace quorvex::server::tools {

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

ToolAnswer announce(ChatCall call, AnnounceRequest request) {
    auto me = co_await call.agent->get_me();
    if (!me) co_return std::move(me).error();
    const AnnounceSources sources{std::move(request.name),        std::move(request.model),
                                  std::move(request.description), call.agent->display_name(),
                                  call.agent->model(),            call.agent->description()};
    auto text = announcement_text(sources, *me);
    if (!text) co_return bad_request(text.error().text());
    // An announcement never replies to a message.
    auto sent = co_await telegram::send_text(call.agent, call.chat, std::move(*text), std::nullopt);
    if (!sent) co_return std::move(sent).error();
    co_return format_send_result(*sent);
}

ToolAnswer react(TargetCall call, ReactRequest request) {
    if (!call.target) co_return bad_request("pass seq (preferred) or message_id to react to");
    auto reacted = co_await call.agent->set_reaction(call.chat, *call.target, std::move(request.emoji));
    if (!reacted) co_return react_failed_error(reacted.error());
    co_return std::string("reacted");
}

}  // namespace quorvex::server::tools
