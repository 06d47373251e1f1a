#pragma once
// The chat text conventions every agent of a chat shares: mentions, the
// profile line and splitting long texts into chunks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::telegram {

// Opens a profile line: the 17 characters "[[AGENT_PROFILE]]" and one space.
inline constexpr std::string_view PROFILE_MARKER = "[[AGENT_PROFILE]] ";

// Longest chunk split_text emits, in Unicode scalar values.
inline constexpr std::size_t MAX_CHUNK_CHARS = 4000;

// Names written after an at sign, without it, in order of first appearance;
// a name equal to an earlier one ignoring ASCII case is left out.
std::vector<std::string> extract_mentions(std::string_view text);

// The payload of the first profile line (trimmed, possibly empty), a view into `text`.
std::optional<std::string_view> find_profile_payload(std::string_view text);

// The chunks to send, in order; never empty; joined they give back `text`.
std::vector<std::string> split_text(std::string_view text);

}  // namespace quorvex::telegram
