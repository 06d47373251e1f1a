// get_conversation and search_messages: what the hub holds of the conversation.

#include <fmt/format.h>

#include "quote.hpp"
#include "server/tool_server.hpp"
#include "telegram/view/conversation.hpp"

namespace quorvex::server {

inline constexpr std::uint32_t CONVERSATION_DEFAULT_LIMIT = 50;
inline constexpr std::uint32_t SEARCH_DEFAULT_LIMIT = 30;

boost::asio::awaitable<ToolResult> ToolServer::get_conversation(GetConversationRequest request,
                                                                CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto chat = resolve_chat(**session, request.chat_id);
    if (!chat) co_return std::move(chat).error();
    const bool include_json = request.include_json.value_or(false);
    // A failed getMe gives no identity: the answer is rendered without "you" marks.
    const auto identity = co_await (*session)->identity();
    auto conversation = telegram::conversation(*(*session)->hub(), *chat,
                                               request.limit.value_or(CONVERSATION_DEFAULT_LIMIT),
                                               request.include_announcements.value_or(false), include_json, identity);
    if (!include_json) co_return std::move(conversation.transcript);
    co_return conversation.serialize();
}

boost::asio::awaitable<ToolResult> ToolServer::search_messages(SearchMessagesRequest request,
                                                               CallContext context) const {
    auto session = resolve_agent(context);
    if (!session) co_return std::move(session).error();
    auto matches =
        (*session)->hub()->search(request.query, request.chat_id, request.limit.value_or(SEARCH_DEFAULT_LIMIT));
    if (matches.empty()) co_return fmt::format("no cached message matches {}", quorvex::quoted(request.query));
    co_return co_await (*session)->render_messages(std::move(matches));
}

}  // namespace quorvex::server
