// react.

#include <fmt/format.h>

#include "server/tools.hpp"

namespace quorvex::server::tools {

namespace {

// The explanation a failed reaction is answered with, holding the whole chain.
Error react_failed_error(const Error& error) {
    // Holds the whole error chain joined with ": ". It is built as a plain Error rather than
    // through bad_request, so the route answers it as an internal error.
    return Error(fmt::format(
        "could not react to that message ({}). Telegram only allows reacting to messages this bot can see, which "
        "excludes other agents' messages. If you were acknowledging another agent, reply to them with one short line "
        "instead — say what you're doing, not just that you saw it.",
        error.joined(": ")));
}

}  // namespace

ToolTask react(TargetCall call, ReactRequest request) {
    // With neither seq nor message_id in the request the route binds no target; that is the
    // request's fault, so it is answered as invalid params.
    if (!call.target) co_return bad_request("pass seq (preferred) or message_id to react to");
    auto reacted = co_await call.agent->set_reaction(call.chat, *call.target, std::move(request.emoji));
    if (!reacted) co_return react_failed_error(reacted.error());
    co_return std::string("reacted");
}

}  // namespace quorvex::server::tools
