// announce.

#include "server/announce_text.hpp"
#include "server/send_results.hpp"
#include "server/tools.hpp"
#include "telegram/session/send.hpp"

namespace quorvex::server::tools {

// getMe must succeed, because the bot's own user is an input to the announcement text; its failure
// is passed on unchanged, not as a bad request.
ToolTask announce(ChatCall call, AnnounceRequest request) {
    auto me = co_await call.agent->get_me();
    if (!me) co_return std::move(me).error();
    // Each field the request asks for is paired with the agent's own value; which one the text
    // uses is up to announcement_text.
    const AnnounceSources sources{std::move(request.name),    std::move(request.model), std::move(request.description),
                                  call.agent->display_name(), call.agent->model(),      call.agent->description()};
    auto text = announcement_text(sources, *me);
    // Only the failure's text is kept, re-raised as bad_request so the route answers it as invalid
    // params.
    if (!text) co_return bad_request(text.error().text());
    // An announcement never replies to a message.
    auto sent = co_await telegram::send_text(call.agent, call.chat, std::move(*text), std::nullopt);
    if (!sent) co_return std::move(sent).error();
    co_return format_send_result(*sent);
}

}  // namespace quorvex::server::tools
