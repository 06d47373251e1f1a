#pragma once
// Pieces of binding a call that need nothing but text: the agent named in a
// request's query.

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::server {

// The value of the first `agent=` piece of the query with a non-empty value,
// exactly as written: not percent-decoded, not trimmed, "+" left alone.
std::optional<std::string> agent_from_query(std::string_view query);

}  // namespace quorvex::server
