#pragma once
// The largest answer a tool may give: its text, as the JSON-RPC answer carries
// it, must leave room within MAX_MESSAGE_BYTES for what wraps it on the way,
// so that every answer the hub builds reaches the client through the bridge.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "json_limits.hpp"

namespace quorvex::server {

// What a tool's text leaves of MAX_MESSAGE_BYTES for what wraps it: the JSON-RPC
// answer with the request's id, the tool result's members, an event's "data: "
// and its line ends. 64 KiB is hundreds of times that for any sensible id.
inline constexpr std::size_t TOOL_ANSWER_ENVELOPE_BYTES = 64 * 1024;

// The most bytes a tool's text may take once written as a JSON string.
inline constexpr std::size_t TOOL_ANSWER_MAX_BYTES = MAX_MESSAGE_BYTES - TOOL_ANSWER_ENVELOPE_BYTES;

// None when `text` fits; otherwise the refusal of `tool`'s call, saying what to ask for instead.
std::optional<Error> past_answer_bound(std::string_view tool, const std::string& text);

}  // namespace quorvex::server
