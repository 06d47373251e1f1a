// get_conversation and search_messages: what the hub holds of the conversation.

#include <fmt/format.h>

#include "quote.hpp"
#include "server/tools.hpp"
#include "telegram/hub/queries.hpp"
#include "telegram/view/conversation.hpp"

namespace quorvex::server::tools {

namespace {

constexpr std::uint32_t conversation_default_limit = 50;
constexpr std::uint32_t search_default_limit = 30;

}  // namespace

ToolAnswer get_conversation(ChatCall call, GetConversationRequest request) {
    const bool include_json = request.include_json.value_or(false);
    // A failed getMe gives no identity: the answer is rendered without "you" marks.
    const auto identity = co_await call.agent->identity();
    auto conversation = telegram::conversation(*call.agent->hub(), call.chat,
                                               request.limit.value_or(conversation_default_limit),
                                               request.include_announcements.value_or(false), include_json, identity);
    if (!include_json) co_return std::move(conversation.transcript);
    co_return conversation.serialize();
}

ToolAnswer search_messages(AgentCall call, SearchMessagesRequest request) {
    auto matches = telegram::search(*call.agent->hub(), request.query, request.chat_id,
                                    request.limit.value_or(search_default_limit));
    if (matches.empty()) co_return fmt::format("no cached message matches {}", quorvex::quoted(request.query));
    auto rendered = co_await call.agent->render_messages(std::move(matches));
    co_return rendered;
}

}  // namespace quorvex::server::tools
