// get_conversation and search_messages: what the hub holds of the conversation.

#include <fmt/format.h>

#include "server/tool_defaults.hpp"
#include "server/tools.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/view/conversation.hpp"
#include "text/quote.hpp"

namespace quorvex::server::tools {

ToolTask get_conversation(ChatCall call, GetConversationRequest request) {
    // include_json decides both what the hub builds and which form comes back: the plain
    // transcript, or the whole serialised conversation.
    const bool include_json = request.include_json.value_or(false);
    // A failed getMe gives no identity: the answer is rendered without "you" marks.
    const auto identity = co_await call.agent->identity();
    // Reads only what the hub holds. The limit defaults to CONVERSATION_DEFAULT_LIMIT, and
    // announcements are left out unless the request asks for them.
    auto conversation =
        telegram::conversation(*call.agent->hub(), call.chat, request.limit.value_or(CONVERSATION_DEFAULT_LIMIT),
                               request.include_announcements.value_or(false), include_json, identity);
    if (!include_json) co_return std::move(conversation.transcript);
    co_return conversation.serialize();
}

ToolTask search_messages(AgentCall call, SearchMessagesRequest request) {
    auto matches = telegram::search(*call.agent->hub(), request.query, request.chat_id,
                                    request.limit.value_or(SEARCH_DEFAULT_LIMIT));
    // An empty match list gets a note that quotes the query, instead of an empty rendering.
    if (matches.empty()) co_return fmt::format("no cached message matches {}", quorvex::quoted(request.query));
    auto rendered = co_await call.agent->render_messages(std::move(matches));
    co_return rendered;
}

}  // namespace quorvex::server::tools
