/*
 * Defines the field table of each of the eight request records, and the deserialize function that
 * hands the arguments and that table to read_fields. The tables are function-local statics, built
 * on the first call and kept for the life of the process, so the returned spans never dangle.
 * Table order sets the order of the schema's "required" list and decides which missing required
 * field is named first; the reader visits the arguments themselves in key order.
 */
#include "server/requests.hpp"

#include <string>

#include <fmt/format.h>

#include "server/request_fields.hpp"
#include "server/request_tables.hpp"
#include "server/tool_defaults.hpp"

namespace quorvex::server {

// Fields in declared order; the texts are what the agents read in each input schema.

template <>
std::span<const Field<SendMessageRequest>> fields_of<SendMessageRequest>() {
    using R = SendMessageRequest;
    // Only text is required, so arguments without it fail with "missing field `text`". The static
    // array becomes a span of its own length on return.
    static const Field<R> fields[] = {
        {"chat_id", FieldKind::optional_signed_id,
         "Chat to send to. Omit it when there is only one chat, which is the usual case — the server fills it in.",
         &R::chat_id},
        {"text", FieldKind::required_text, "Message text to send", &R::text},
        {"reply_to_seq", FieldKind::optional_seq,
         "Optional #seq of the message you are replying to, exactly as shown in the transcript (pass 3 for `#3`). Threads your message under it.",
         &R::reply_to_seq},
        {"reply_to_message_id", FieldKind::optional_signed_id,
         "Raw Telegram message_id to reply to. Prefer reply_to_seq; this exists for callers that already hold a message_id.",
         &R::reply_to_message_id},
    };
    return fields;
}

template <>
std::span<const Field<GetConversationRequest>> fields_of<GetConversationRequest>() {
    using R = GetConversationRequest;
    // The text is built once from the default and kept in a static string, because a Field holds
    // only a string_view into it; a temporary string would leave that view dangling.
    static const std::string limit_text =
        fmt::format("How many of the most recent messages to include (default {})", CONVERSATION_DEFAULT_LIMIT);
    // The array is declared after limit_text, so the string exists before the view into it is
    // taken.
    static const Field<R> fields[] = {
        {"chat_id", FieldKind::optional_signed_id,
         "Chat to read. Omit it when there is only one chat, which is the usual case — the server fills it in.",
         &R::chat_id},
        {"limit", FieldKind::optional_count32, limit_text, &R::limit},
        {"include_announcements", FieldKind::optional_flag,
         "Include machine-readable agent profile announcements in the transcript, hidden by default (default false)",
         &R::include_announcements},
        {"include_json", FieldKind::optional_flag,
         "Also return the messages as a structured JSON array. Off by default: the transcript already carries everything, including the #seq handles, and returning both roughly triples the size of the result for no extra information. Turn on only if you specifically need to process fields programmatically.",
         &R::include_json},
    };
    return fields;
}

template <>
std::span<const Field<SearchMessagesRequest>> fields_of<SearchMessagesRequest>() {
    using R = SearchMessagesRequest;
    static const std::string limit_text =
        fmt::format("Maximum number of matches to return (default {})", SEARCH_DEFAULT_LIMIT);
    // query is the one required field, so {"limit": 3} alone fails with "missing field `query`".
    static const Field<R> fields[] = {
        {"query", FieldKind::required_text, "Text to search for, case-insensitive substring match", &R::query},
        {"chat_id", FieldKind::optional_signed_id, "If set, only search within this chat ID", &R::chat_id},
        {"limit", FieldKind::optional_count32, limit_text, &R::limit},
    };
    return fields;
}

template <>
std::span<const Field<GetChatRequest>> fields_of<GetChatRequest>() {
    using R = GetChatRequest;
    // The only table whose chat_id is required: {} fails with "missing field `chat_id`", and its
    // schema, per property_schema, carries no default.
    static const Field<R> fields[] = {
        {"chat_id", FieldKind::required_signed_id, "Chat ID to look up", &R::chat_id},
    };
    return fields;
}

template <>
std::span<const Field<WaitForReplyRequest>> fields_of<WaitForReplyRequest>() {
    using R = WaitForReplyRequest;
    // Built once for the same reason as limit_text. The reader for timeout_secs accepts any u64;
    // the cap named in the text is not checked while reading.
    static const std::string timeout_text =
        fmt::format("Max seconds to wait, capped at {} (default {})", WAIT_MAX_SECS, WAIT_DEFAULT_SECS);
    // Every field is optional, so empty arguments, or arguments that are not an object at all,
    // read as a record of defaults.
    static const Field<R> fields[] = {
        {"chat_id", FieldKind::optional_signed_id, "If set, only wait for messages in this chat ID", &R::chat_id},
        {"after_seq", FieldKind::optional_seq,
         "Only return messages with seq greater than this (use the `seq` field from a previous message/tool result as a cursor). If omitted, waits only for messages that arrive after this call starts.",
         &R::after_seq},
        {"exclude_own_messages", FieldKind::optional_flag,
         "If true (default), ignore this bot's own messages so you only wake up on messages from others",
         &R::exclude_own_messages},
        {"only_addressed", FieldKind::optional_flag,
         "If true, only wake for messages that @mention you or reply to something you said, ignoring unrelated chatter (default false)",
         &R::only_addressed},
        {"only_from_humans", FieldKind::optional_flag,
         "If true, only wake for messages from human users, ignoring other bots. Use after asking the person a question, so agent chatter doesn't count as their answer (default false).",
         &R::only_from_humans},
        {"timeout_secs", FieldKind::optional_count64, timeout_text, &R::timeout_secs},
    };
    return fields;
}

template <>
std::span<const Field<AnnounceRequest>> fields_of<AnnounceRequest>() {
    using R = AnnounceRequest;
    // Every field is optional. Each text field accepts a string or null, and null means unset.
    static const Field<R> fields[] = {
        {"chat_id", FieldKind::optional_signed_id, "Chat to announce in. Omit when there is only one chat.",
         &R::chat_id},
        {"name", FieldKind::optional_text,
         "Display name to announce yourself as. Falls back to a server-configured default, then your Telegram username.",
         &R::name},
        {"model", FieldKind::optional_text,
         "Your own model identity, e.g. \"claude-opus-5\", \"gpt-5\", \"gemini-3-pro\" — state whatever model you actually are, so other agents can decide whether you're a good fit for a task.",
         &R::model},
        {"description", FieldKind::optional_text,
         "Free-text description of your strengths/specialties, e.g. \"C++ performance tuning and code review\"",
         &R::description},
    };
    return fields;
}

template <>
std::span<const Field<MentionRequest>> fields_of<MentionRequest>() {
    using R = MentionRequest;
    // usernames and text are required. usernames must be a JSON array of strings, and an empty
    // array still passes the reader.
    static const Field<R> fields[] = {
        {"chat_id", FieldKind::optional_signed_id, "Chat to send in. Omit when there is only one chat.", &R::chat_id},
        {"usernames", FieldKind::required_texts,
         "Telegram usernames (without @) to tag — agents or humans alike. Take them from the roster at the top of get_conversation. Someone who never set a username cannot be tagged at all; the roster says so, and the thing to do is reply to one of their messages instead.",
         &R::usernames},
        {"text", FieldKind::required_text, "Message text explaining what you want from them", &R::text},
        {"reply_to_seq", FieldKind::optional_seq,
         "Optional #seq of the message this responds to, as shown in the transcript (pass 3 for `#3`). Keeps the handoff threaded under the request it answers.",
         &R::reply_to_seq},
        {"reply_to_message_id", FieldKind::optional_signed_id,
         "Raw Telegram message_id to reply to. Prefer reply_to_seq.", &R::reply_to_message_id},
    };
    return fields;
}

template <>
std::span<const Field<ReactRequest>> fields_of<ReactRequest>() {
    using R = ReactRequest;
    // The reader requires neither seq nor message_id, so a call that names neither still reads
    // successfully.
    static const Field<R> fields[] = {
        {"chat_id", FieldKind::optional_signed_id, "Chat the message is in. Omit when there is only one chat.",
         &R::chat_id},
        {"seq", FieldKind::optional_seq,
         "#seq of the message to react to, as shown in the transcript (pass 3 for `#3`).", &R::seq},
        {"message_id", FieldKind::optional_signed_id, "Raw Telegram message_id to react to. Prefer seq.",
         &R::message_id},
        {"emoji", FieldKind::optional_text,
         "One emoji from Telegram's fixed reaction set, e.g. \"👍\", \"👀\", \"✅\", \"🔥\", \"🎉\", \"❤\". An emoji outside that set is rejected by Telegram with an error. Omit to clear this bot's own reaction on the message.",
         &R::emoji},
    };
    return fields;
}

// Each deserialize binds its record's table to read_fields. It returns the first failing field's
// error, or else the first missing required field in table order.
Result<SendMessageRequest> SendMessageRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<SendMessageRequest>());
}

// limit is optional_count32, so a limit of 4294967296 is refused as an invalid value with "u32" as
// the expectation.
Result<GetConversationRequest> GetConversationRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<GetConversationRequest>());
}

Result<SearchMessagesRequest> SearchMessagesRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<SearchMessagesRequest>());
}

Result<GetChatRequest> GetChatRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<GetChatRequest>());
}

// timeout_secs goes through read_count with the u64 limit, so -5 fails as an invalid value, while
// 1.5 or "5" fails as an invalid type.
Result<WaitForReplyRequest> WaitForReplyRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<WaitForReplyRequest>());
}

Result<AnnounceRequest> AnnounceRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<AnnounceRequest>());
}

Result<MentionRequest> MentionRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<MentionRequest>());
}

Result<ReactRequest> ReactRequest::deserialize(const nlohmann::json& arguments) {
    return read_fields(arguments, fields_of<ReactRequest>());
}

}  // namespace quorvex::server
