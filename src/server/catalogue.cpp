#include "server/catalogue.hpp"

#include "server/schemas.hpp"
#include "server/texts.hpp"
#include "server/tool_server.hpp"

namespace quorvex::server {

namespace {

template <class R>
using Body = boost::asio::awaitable<ToolResult> (ToolServer::*)(R, CallContext) const;
using BareBody = boost::asio::awaitable<ToolResult> (ToolServer::*)(CallContext) const;

template <class R, Body<R> body>
boost::asio::awaitable<ToolResult> route_with_request(std::shared_ptr<const ToolServer> server,
                                                      nlohmann::json arguments, CallContext context) {
    auto request = R::deserialize(arguments);
    if (!request) co_return invalid_params("failed to deserialize parameters: " + request.error().text());
    co_return co_await ((*server).*body)(std::move(*request), std::move(context));
}

// The arguments of a tool without a request record are not looked at.
template <BareBody body>
boost::asio::awaitable<ToolResult> route_bare(std::shared_ptr<const ToolServer> server, nlohmann::json,
                                              CallContext context) {
    co_return co_await ((*server).*body)(std::move(context));
}

template <class R, Body<R> body>
void add(ToolCatalogue& catalogue, std::string name, std::string_view description) {
    mcp::ToolRecord record{name, std::string(description), *input_schema_for<R>()};
    catalogue.emplace(std::move(name), ToolEntry{std::move(record), &route_with_request<R, body>});
}

template <BareBody body>
void add_bare(ToolCatalogue& catalogue, std::string name, std::string_view description) {
    mcp::ToolRecord record{name, std::string(description), empty_object_schema()};
    catalogue.emplace(std::move(name), ToolEntry{std::move(record), &route_bare<body>});
}

}  // namespace

ToolCatalogue tool_router() {
    ToolCatalogue catalogue;
    add_bare<&ToolServer::whoami>(catalogue, "whoami", WHOAMI_DESCRIPTION);
    add<AnnounceRequest, &ToolServer::announce>(catalogue, "announce", ANNOUNCE_DESCRIPTION);
    add_bare<&ToolServer::list_agents>(catalogue, "list_agents", LIST_AGENTS_DESCRIPTION);
    add<MentionRequest, &ToolServer::mention>(catalogue, "mention", MENTION_DESCRIPTION);
    add<ReactRequest, &ToolServer::react>(catalogue, "react", REACT_DESCRIPTION);
    add<SendMessageRequest, &ToolServer::send_message>(catalogue, "send_message", SEND_MESSAGE_DESCRIPTION);
    add_bare<&ToolServer::list_chats>(catalogue, "list_chats", LIST_CHATS_DESCRIPTION);
    add<GetChatRequest, &ToolServer::get_chat>(catalogue, "get_chat", GET_CHAT_DESCRIPTION);
    add<GetConversationRequest, &ToolServer::get_conversation>(catalogue, "get_conversation",
                                                               GET_CONVERSATION_DESCRIPTION);
    add<SearchMessagesRequest, &ToolServer::search_messages>(catalogue, "search_messages",
                                                             SEARCH_MESSAGES_DESCRIPTION);
    add<WaitForReplyRequest, &ToolServer::wait_for_reply>(catalogue, "wait_for_reply", WAIT_FOR_REPLY_DESCRIPTION);
    return catalogue;
}

}  // namespace quorvex::server
