#include "server/tool_server.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include <fmt/format.h>

#include "hub_link/protocol.hpp"
#include "server/answer_bound.hpp"
#include "server/schemas.hpp"
#include "server/texts.hpp"
#include "server/tools.hpp"
#include "telegram/hub/queries.hpp"
#include "text/shown_value.hpp"
#include "version.hpp"

namespace quorvex::server {

namespace asio = boost::asio;

namespace {

// ---- binding ----

// A given chat id unchanged; otherwise the hub's only known chat.
Result<std::int64_t> resolve_chat(const AgentSession& session, std::optional<std::int64_t> chat_id) {
    if (chat_id) return *chat_id;
    auto chat = session.hub()->chats().default_chat();
    if (!chat) return bad_request(chat.error().text());
    return *chat;
}

// What a request names as the message it acts on.
struct TargetRef {
    std::optional<std::uint64_t> seq;
    std::optional<std::int64_t> message_id;
};

TargetRef target_of(const SendMessageRequest& request) { return {request.reply_to_seq, request.reply_to_message_id}; }
TargetRef target_of(const MentionRequest& request) { return {request.reply_to_seq, request.reply_to_message_id}; }
TargetRef target_of(const ReactRequest& request) { return {request.seq, request.message_id}; }

// A tool without a check of its own before the target (mention has one).
template <class R>
Result<void> check_before_target(const R&) {
    return ok();
}
using tools::check_before_target;

// The message id a #seq (preferred) or a raw message id names in `chat`. A
// seq of a message in another chat is refused: message ids are per chat.
Result<std::optional<std::int64_t>> resolve_target(const AgentSession& session, std::int64_t chat, TargetRef ref) {
    if (!ref.seq) return ref.message_id;
    const auto seq = *ref.seq;
    const auto found = telegram::message_id_for_seq(*session.hub(), seq);
    if (!found)
        return bad_request(fmt::format(
            "no message #{} in the conversation log — check the #seq handles in get_conversation, which is also "
            "where anything older than the cache is already gone",
            seq));
    if (found->chat_id != chat)
        return bad_request(fmt::format(
            "message #{} is in chat {}, not in chat {}, and a message can only be answered or reacted to in its own "
            "chat. Pass chat_id {} to act on #{}, or pick a #seq of chat {} from get_conversation.",
            seq, found->chat_id, chat, found->chat_id, seq, chat));
    return std::optional<std::int64_t>{found->message_id};
}

// The agent, then for a ChatCall or TargetCall the chat, then for a TargetCall the target.
template <class Call, class R>
Result<Call> bind_call(const ToolServer& server, const CallContext& context, const R& request) {
    auto agent = server.resolve_agent(context);
    if (!agent) return std::move(agent).error();
    if constexpr (std::is_same_v<Call, AgentCall>) {
        return AgentCall{std::move(*agent)};
    } else {
        auto chat = resolve_chat(**agent, request.chat_id);
        if (!chat) return std::move(chat).error();
        if constexpr (std::is_same_v<Call, ChatCall>) {
            return ChatCall{{std::move(*agent)}, *chat};
        } else {
            static_assert(std::is_same_v<Call, TargetCall>);
            auto checked = check_before_target(request);
            if (!checked) return std::move(checked).error();
            auto target = resolve_target(**agent, *chat, target_of(request));
            if (!target) return std::move(target).error();
            return TargetCall{{{std::move(*agent)}, *chat}, *target};
        }
    }
}

// ---- the catalogue ----

// Reads the arguments (an empty object when the call has none), binds the call
// and runs the body, or answers the first step's failure at once.
using ToolRoute = asio::awaitable<Result<std::string>> (*)(std::shared_ptr<const ToolServer> server,
                                                           nlohmann::json arguments, CallContext context);

// Every tool's published record and its route. Built afresh for each request,
// and built of nothing that costs to copy: constant names and texts, shared
// schemas and plain function pointers, so building it allocates nothing.
struct ToolEntry {
    std::string_view name;
    std::string_view description;
    const nlohmann::json* input_schema;  // one of the shared schemas, which live as long as the process
    ToolRoute route;

    // The record as tools/list publishes it.
    mcp::ToolRecord record() const {
        return mcp::ToolRecord{std::string(name), std::string(description), *input_schema};
    }
};

template <class Call, class R>
using Body = ToolTask (*)(Call, R);
using BareBody = ToolTask (*)(AgentCall);

template <class R, class Call, Body<Call, R> body>
asio::awaitable<Result<std::string>> route_with_request(std::shared_ptr<const ToolServer> server,
                                                        nlohmann::json arguments, CallContext context) {
    auto request = R::deserialize(arguments);
    arguments = nullptr;  // the request holds what the call needs: a long text is not held twice while it runs
    if (!request) co_return bad_request("failed to deserialize parameters: " + request.error().text());
    auto call = bind_call<Call>(*server, context, *request);
    if (!call) co_return std::move(call).error();
    auto answer = co_await body(std::move(*call), std::move(*request));
    co_return answer;
}

// The arguments of a tool without a request record are not looked at.
template <BareBody body>
asio::awaitable<Result<std::string>> route_bare(std::shared_ptr<const ToolServer> server, nlohmann::json,
                                                CallContext context) {
    auto agent = server->resolve_agent(context);
    if (!agent) co_return std::move(agent).error();
    // Bound before the co_await: GCC 12 mishandles braced temporaries inside one.
    AgentCall call{std::move(*agent)};
    auto answer = co_await body(std::move(call));
    co_return answer;
}

template <class R, class Call, Body<Call, R> body>
ToolEntry with_request(std::string_view name, std::string_view description) {
    return ToolEntry{name, description, input_schema_for<R>().get(), &route_with_request<R, Call, body>};
}

template <BareBody body>
ToolEntry bare(std::string_view name, std::string_view description) {
    return ToolEntry{name, description, &empty_object_schema(), &route_bare<body>};
}

// In the order of registration; tools/list sorts by name.
using ToolCatalogue = std::array<ToolEntry, 11>;

ToolCatalogue tool_catalogue() {
    return ToolCatalogue{
        bare<&tools::whoami>("whoami", WHOAMI_DESCRIPTION),
        with_request<AnnounceRequest, ChatCall, &tools::announce>("announce", ANNOUNCE_DESCRIPTION),
        bare<&tools::list_agents>("list_agents", LIST_AGENTS_DESCRIPTION),
        with_request<MentionRequest, TargetCall, &tools::mention>("mention", MENTION_DESCRIPTION),
        with_request<ReactRequest, TargetCall, &tools::react>("react", REACT_DESCRIPTION),
        with_request<SendMessageRequest, TargetCall, &tools::send_message>("send_message", SEND_MESSAGE_DESCRIPTION),
        bare<&tools::list_chats>("list_chats", LIST_CHATS_DESCRIPTION),
        with_request<GetChatRequest, AgentCall, &tools::get_chat>("get_chat", GET_CHAT_DESCRIPTION),
        with_request<GetConversationRequest, ChatCall, &tools::get_conversation>("get_conversation",
                                                                                 GET_CONVERSATION_DESCRIPTION),
        with_request<SearchMessagesRequest, AgentCall, &tools::search_messages>("search_messages",
                                                                                SEARCH_MESSAGES_DESCRIPTION),
        with_request<WaitForReplyRequest, AgentCall, &tools::wait_for_reply>("wait_for_reply",
                                                                             WAIT_FOR_REPLY_DESCRIPTION),
    };
}

// The entry named exactly `name`, byte for byte; none otherwise.
const ToolEntry* find_entry(const ToolCatalogue& catalogue, std::string_view name) {
    for (const auto& entry : catalogue)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

Error bad_request(std::string text) { return Error(std::move(text)).with_kind(CallErrorKind::bad_request); }

RpcError rpc_error(const Error& error) {
    const bool bad = error.has_kind(CallErrorKind::bad_request);
    return RpcError{bad ? mcp::INVALID_PARAMS : mcp::INTERNAL_ERROR, error.text()};
}

std::optional<std::string> agent_from_query(std::string_view query) {
    std::size_t start = 0;
    while (true) {
        const auto end = query.find('&', start);
        const auto piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto equals = piece.find('=');
        if (equals != std::string_view::npos && piece.substr(0, equals) == hub_link::AGENT_FIELD &&
            equals + 1 < piece.size())
            return std::string(piece.substr(equals + 1));
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

std::shared_ptr<ToolServer> ToolServer::create(std::shared_ptr<AgentSession> agent,
                                               std::shared_ptr<Registry> registry) {
    return std::make_shared<ToolServer>(std::move(agent), std::move(registry));
}

ToolServer::ToolServer(std::shared_ptr<AgentSession> agent, std::shared_ptr<Registry> registry)
    : agent_(std::move(agent)), registry_(std::move(registry)) {}

mcp::ServerInfo ToolServer::server_info() const {
    return mcp::ServerInfo{std::string(PROGRAM_NAME), std::string(PROGRAM_VERSION), std::string(SERVER_INSTRUCTIONS)};
}

std::vector<mcp::ToolRecord> ToolServer::list_tools() const {
    auto catalogue = tool_catalogue();
    // By name in byte order, whatever the order of registration.
    std::sort(catalogue.begin(), catalogue.end(),
              [](const ToolEntry& a, const ToolEntry& b) { return a.name < b.name; });
    std::vector<mcp::ToolRecord> tools;
    tools.reserve(catalogue.size());
    for (const auto& entry : catalogue) tools.push_back(entry.record());
    return tools;
}

asio::awaitable<ToolResult> ToolServer::call_tool(std::string name, std::optional<nlohmann::json> arguments,
                                                  CallContext context) {
    const auto catalogue = tool_catalogue();
    const ToolEntry* found = find_entry(catalogue, name);
    if (!found) co_return rpc_error(bad_request("tool not found"));
    // The body holds its own handle: the session may drop the server while a call still runs.
    std::shared_ptr<const ToolServer> self = shared_from_this();
    nlohmann::json given = std::move(arguments).value_or(nlohmann::json::object());
    auto answer = co_await found->route(std::move(self), std::move(given), std::move(context));
    if (!answer) co_return rpc_error(answer.error());
    if (auto refused = past_answer_bound(name, *answer)) co_return rpc_error(*refused);
    co_return std::move(*answer);
}

Result<std::shared_ptr<AgentSession>> ToolServer::resolve_agent(const CallContext& context) const {
    if (agent_) return agent_;
    if (!registry_) return Error("server has no agents configured");
    std::optional<std::string> named;
    if (const auto query = context.query()) named = agent_from_query(*query);
    if (named) {
        if (auto session = registry_->get(*named)) return session;
        return bad_request(
            fmt::format("unknown agent {}. {}", shown_value(*named), registry_->no_agent_selected_message()));
    }
    if (auto session = registry_->primary()) return session;
    return bad_request(registry_->no_agent_selected_message());
}

}  // namespace quorvex::server
