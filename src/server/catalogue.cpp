/*
 * Builds the fixed table of eleven tools, pairing each name, description and input schema with a
 * route function made per tool at compile time. A route for a tool with a request record reads the
 * arguments into that record, then awaits the ToolServer member with it. A bare route ignores the
 * arguments and passes only the context. find_entry looks up a call's tool name by scanning the
 * table.
 */
#include "server/catalogue.hpp"

#include <string>

#include "server/schemas.hpp"
#include "server/texts.hpp"
#include "server/tool_server.hpp"

namespace quorvex::server {

namespace {

// Body is the shape of a ToolServer member that handles one request type R; BareBody is the shape
// of one that takes only the call context.
template <class R>
using Body = boost::asio::awaitable<ToolResult> (ToolServer::*)(R, CallContext) const;
using BareBody = boost::asio::awaitable<ToolResult> (ToolServer::*)(CallContext) const;

// The member pointer is a template argument, so each tool gets its own plain function whose
// address fits ToolRoute, with no captured state.
template <class R, Body<R> body>
boost::asio::awaitable<ToolResult> route_with_request(std::shared_ptr<const ToolServer> server,
                                                      nlohmann::json arguments, CallContext context) {
    auto request = R::deserialize(arguments);
    // A deserialization failure is answered with invalid_params before the server's body runs,
    // carrying the field reader's error text.
    if (!request) co_return invalid_params("failed to deserialize parameters: " + request.error().text());
    auto result = co_await ((*server).*body)(std::move(*request), std::move(context));
    co_return result;
}

// The arguments of a tool without a request record are not looked at.
template <BareBody body>
boost::asio::awaitable<ToolResult> route_bare(std::shared_ptr<const ToolServer> server, nlohmann::json,
                                              CallContext context) {
    auto result = co_await ((*server).*body)(std::move(context));
    co_return result;
}

template <class R, Body<R> body>
ToolEntry with_request(std::string_view name, std::string_view description) {
    // The schema comes from input_schema_for<R>, so the published schema and the reader are made
    // from the same record type.
    return ToolEntry{name, description, input_schema_for<R>().get(), &route_with_request<R, body>};
}

template <BareBody body>
ToolEntry bare(std::string_view name, std::string_view description) {
    return ToolEntry{name, description, &empty_object_schema(), &route_bare<body>};
}

}  // namespace

mcp::ToolRecord ToolEntry::record() const {
    return mcp::ToolRecord{std::string(name), std::string(description), *input_schema};
}

ToolCatalogue tool_router() {
    return ToolCatalogue{
        bare<&ToolServer::whoami>("whoami", WHOAMI_DESCRIPTION),
        with_request<AnnounceRequest, &ToolServer::announce>("announce", ANNOUNCE_DESCRIPTION),
        bare<&ToolServer::list_agents>("list_agents", LIST_AGENTS_DESCRIPTION),
        with_request<MentionRequest, &ToolServer::mention>("mention", MENTION_DESCRIPTION),
        with_request<ReactRequest, &ToolServer::react>("react", REACT_DESCRIPTION),
        with_request<SendMessageRequest, &ToolServer::send_message>("send_message", SEND_MESSAGE_DESCRIPTION),
        bare<&ToolServer::list_chats>("list_chats", LIST_CHATS_DESCRIPTION),
        with_request<GetChatRequest, &ToolServer::get_chat>("get_chat", GET_CHAT_DESCRIPTION),
        with_request<GetConversationRequest, &ToolServer::get_conversation>("get_conversation",
                                                                            GET_CONVERSATION_DESCRIPTION),
        with_request<SearchMessagesRequest, &ToolServer::search_messages>("search_messages",
                                                                          SEARCH_MESSAGES_DESCRIPTION),
        with_request<WaitForReplyRequest, &ToolServer::wait_for_reply>("wait_for_reply", WAIT_FOR_REPLY_DESCRIPTION),
    };
}

// A linear scan over the eleven entries. If two entries shared a name, the first one registered
// would be returned.
const ToolEntry* find_entry(const ToolCatalogue& catalogue, std::string_view name) {
    for (const auto& entry : catalogue)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace quorvex::server
