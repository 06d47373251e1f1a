/*
 * Turns typed text into an AgentId by trimming Unicode white space, lowering ASCII letters and
 * refusing any character outside a-z, 0-9, '-' and '_'; debug() gives the form shown in
 * configuration messages.
 */
#include "config/agent_id.hpp"

#include <fmt/format.h>

#include "text/shown_value.hpp"
#include "text/unicode.hpp"

namespace quorvex {

namespace {

bool allowed(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

}  // namespace

Result<AgentId> AgentId::parse(std::string_view input) {
    const std::string_view trimmed = unicode::trim(input);
    if (trimmed.empty()) return Error{"agent name must not be empty"};
    // Lowering comes before the check, so "Ops" becomes "ops" and passes, while the error shows
    // the input untrimmed and as typed.
    std::string text = unicode::ascii_lowercase(trimmed);
    for (char c : text)
        if (!allowed(c))
            return Error{
                fmt::format("agent name {} must contain only letters, digits, '-' or '_' (it appears in a URL)",
                            shown_value(input))};
    return AgentId{std::move(text)};
}

std::string AgentId::debug() const { return fmt::format("AgentId({})", shown_value(text_)); }

}  // namespace quorvex
