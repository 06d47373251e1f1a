/*
 * Holds one typed argument record for each tool that takes arguments, each with a static
 * deserialize that reads the call's JSON into the record or fails with an error. The tool server
 * calls deserialize first, then binds the agent, chat and target from the record, and then hands
 * the record to the tool body. An absent optional argument stays empty, and the tool decides what
 * that means.
 */
#pragma once
// The typed arguments of the eight tools that take any, and their readers.
// A reader only types the arguments; every default and meaning is the tool's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "errors/result.hpp"

namespace quorvex::server {

struct SendMessageRequest {
    std::optional<std::int64_t> chat_id;
    std::string text;
    // When reply_to_seq is set, binding resolves it to a message id in the same chat, and
    // reply_to_message_id is not looked at.
    std::optional<std::uint64_t> reply_to_seq;
    std::optional<std::int64_t> reply_to_message_id;

    static Result<SendMessageRequest> deserialize(const nlohmann::json& arguments);
};

struct GetConversationRequest {
    std::optional<std::int64_t> chat_id;
    std::optional<std::uint32_t> limit;
    std::optional<bool> include_announcements;
    std::optional<bool> include_json;

    static Result<GetConversationRequest> deserialize(const nlohmann::json& arguments);
};

struct SearchMessagesRequest {
    std::string query;
    std::optional<std::int64_t> chat_id;
    std::optional<std::uint32_t> limit;

    static Result<SearchMessagesRequest> deserialize(const nlohmann::json& arguments);
};

struct GetChatRequest {
    // Zero when not set; get_chat is bound without a chat, so no default chat is filled in for it.
    std::int64_t chat_id = 0;

    static Result<GetChatRequest> deserialize(const nlohmann::json& arguments);
};

struct WaitForReplyRequest {
    std::optional<std::int64_t> chat_id;
    std::optional<std::uint64_t> after_seq;
    std::optional<bool> exclude_own_messages;
    std::optional<bool> only_addressed;
    std::optional<bool> only_from_humans;
    // wait_seconds turns this into the wait: empty gives 60, and 500 is capped to 120.
    std::optional<std::uint64_t> timeout_secs;

    static Result<WaitForReplyRequest> deserialize(const nlohmann::json& arguments);
};

struct AnnounceRequest {
    std::optional<std::int64_t> chat_id;
    std::optional<std::string> name;
    std::optional<std::string> model;
    std::optional<std::string> description;

    static Result<AnnounceRequest> deserialize(const nlohmann::json& arguments);
};

struct MentionRequest {
    std::optional<std::int64_t> chat_id;
    std::vector<std::string> usernames;
    std::string text;
    std::optional<std::uint64_t> reply_to_seq;
    std::optional<std::int64_t> reply_to_message_id;

    static Result<MentionRequest> deserialize(const nlohmann::json& arguments);
};

struct ReactRequest {
    std::optional<std::int64_t> chat_id;
    std::optional<std::uint64_t> seq;
    std::optional<std::int64_t> message_id;
    std::optional<std::string> emoji;

    static Result<ReactRequest> deserialize(const nlohmann::json& arguments);
};

}  // namespace quorvex::server
