#include "server/answer_bound.hpp"

#include <fmt/format.h>

#include "mcp/json_rpc.hpp"
#include "server/tools.hpp"

namespace quorvex::server {

namespace {

// A JSON string writes each byte of its text as at most six ("\u001f").
constexpr std::size_t MOST_BYTES_PER_ESCAPED_BYTE = 6;

// What the agent can ask of the tool instead, for the answer to fit.
std::string_view ask_instead(std::string_view tool) {
    if (tool == "get_conversation") return "ask for fewer messages with a smaller limit, or leave include_json out";
    if (tool == "search_messages") return "ask for fewer matches with a smaller limit, or a narrower query";
    return "ask for less at a time";
}

}  // namespace

std::optional<Error> past_answer_bound(std::string_view tool, const std::string& text) {
    // Most answers are far too short to pass the bound however they are escaped: they are not measured.
    if (text.size() <= TOOL_ANSWER_MAX_BYTES / MOST_BYTES_PER_ESCAPED_BYTE) return std::nullopt;
    const std::size_t bytes = mcp::dump(nlohmann::json(text)).size();
    if (bytes <= TOOL_ANSWER_MAX_BYTES) return std::nullopt;
    return bad_request(fmt::format("the answer would take {} bytes, more than the {} bytes one answer may carry; {}",
                                   bytes, TOOL_ANSWER_MAX_BYTES, ask_instead(tool)));
}

}  // namespace quorvex::server
