/*
 * Declares one fields_of specialization per request record; each returns the static field table
 * from which the record's reader and schema are built.
 */
#pragma once
// The field table of each request record, shared by its reader and its schema.

#include <span>

#include "server/request_fields.hpp"
#include "server/requests.hpp"

namespace quorvex::server {

// The primary template has no definition, so asking for the table of a record without a
// specialization fails at link time.
template <class R>
std::span<const Field<R>> fields_of();

template <>
std::span<const Field<SendMessageRequest>> fields_of<SendMessageRequest>();
template <>
std::span<const Field<GetConversationRequest>> fields_of<GetConversationRequest>();
template <>
std::span<const Field<SearchMessagesRequest>> fields_of<SearchMessagesRequest>();
template <>
std::span<const Field<GetChatRequest>> fields_of<GetChatRequest>();
template <>
std::span<const Field<WaitForReplyRequest>> fields_of<WaitForReplyRequest>();
template <>
std::span<const Field<AnnounceRequest>> fields_of<AnnounceRequest>();
template <>
std::span<const Field<MentionRequest>> fields_of<MentionRequest>();
template <>
std::span<const Field<ReactRequest>> fields_of<ReactRequest>();

}  // namespace quorvex::server
