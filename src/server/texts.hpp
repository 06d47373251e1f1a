#pragma once
// The constant texts the server shows its agents: the instructions and one
// description per tool. Agents read them; they are reproduced exactly.

#include <string_view>

namespace quorvex::server {

extern const std::string_view SERVER_INSTRUCTIONS;

extern const std::string_view WHOAMI_DESCRIPTION;
extern const std::string_view ANNOUNCE_DESCRIPTION;
extern const std::string_view LIST_AGENTS_DESCRIPTION;
extern const std::string_view MENTION_DESCRIPTION;
extern const std::string_view REACT_DESCRIPTION;
extern const std::string_view SEND_MESSAGE_DESCRIPTION;
extern const std::string_view LIST_CHATS_DESCRIPTION;
extern const std::string_view GET_CHAT_DESCRIPTION;
extern const std::string_view GET_CONVERSATION_DESCRIPTION;
extern const std::string_view SEARCH_MESSAGES_DESCRIPTION;
extern const std::string_view WAIT_FOR_REPLY_DESCRIPTION;

}  // namespace quorvex::server
