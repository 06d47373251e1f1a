#pragma once
// The eleven tool bodies. The route (server/tool_server.cpp) has read the
// request and bound the call before a body runs; a body answers its text or
// an Error, which the route turns into the call's JSON-RPC error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "errors/error.hpp"
#include "errors/result.hpp"
#include "server/requests.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::server {

// The kinds a tool call's errors carry (Error::kind()).
enum class CallErrorKind : std::uint32_t {
    // The request itself cannot be served as given: answered as invalid params.
    bad_request = 300,
};

// A failure the agent's request caused, with its text for the agent.
Error bad_request(std::string text);

// A call bound to the agent it runs as.
struct AgentCall {
    std::shared_ptr<telegram::AgentSession> agent;
};

// ... and to the chat it acts in: the request's chat_id, else the hub's only known chat.
struct ChatCall : AgentCall {
    std::int64_t chat = 0;
};

// ... and to the message it answers or reacts to in that chat: the one the
// request's #seq (preferred) or raw message id names; none when it names neither.
struct TargetCall : ChatCall {
    std::optional<std::int64_t> target;
};

// The run of one tool body: its text, or why it failed.
using ToolTask = boost::asio::awaitable<Result<std::string>>;

namespace tools {

ToolTask whoami(AgentCall call);
ToolTask list_agents(AgentCall call);
ToolTask list_chats(AgentCall call);
ToolTask get_chat(AgentCall call, GetChatRequest request);
ToolTask get_conversation(ChatCall call, GetConversationRequest request);
ToolTask search_messages(AgentCall call, SearchMessagesRequest request);
ToolTask wait_for_reply(AgentCall call, WaitForReplyRequest request);
ToolTask send_message(TargetCall call, SendMessageRequest request);
ToolTask mention(TargetCall call, MentionRequest request);
// mention's own refusal, checked once its chat is bound and before its target is looked up.
Result<void> check_before_target(const MentionRequest& request);
ToolTask announce(ChatCall call, AnnounceRequest request);
ToolTask react(TargetCall call, ReactRequest request);

}  // namespace tools

}  // namespace quorvex::server
