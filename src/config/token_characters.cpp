#include "config/token_characters.hpp"

#include <fmt/format.h>

#include "text/quote.hpp"
#include "text/shown_value.hpp"
#include "text/unicode.hpp"

namespace quorvex::config {

namespace {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

// Each of these would end the path or turn what follows into an escape.
bool changes_the_url(char32_t cp) { return cp == U'/' || cp == U'?' || cp == U'#' || cp == U'%'; }

// The refused character in words a reader can act on; the rarer ones by their code point.
std::string described(char32_t cp) {
    switch (cp) {
        case U' ': return "a blank";
        case U'\t': return "a tab";
        case U'\n': return "a line feed";
        case U'\r': return "a carriage return";
        default: break;
    }
    const auto code = static_cast<std::uint32_t>(cp);
    if (unicode::is_white_space(cp)) return fmt::format("white space (U+{:04X})", code);
    if (is_control(cp)) return fmt::format("a control character (U+{:04X})", code);
    return fmt::format("'{}'", static_cast<char>(cp));
}

}  // namespace

Result<void> check_token_characters(const AgentId& agent, std::string_view token) {
    for (std::size_t pos = 0; pos < token.size();) {
        const std::size_t start = pos;
        const char32_t cp = unicode::decode_next(token, pos);
        if (!unicode::is_white_space(cp) && !is_control(cp) && !changes_the_url(cp)) continue;
        const std::string_view where = start == 0 ? "at its start" : pos == token.size() ? "at its end" : "inside it";
        return Error{fmt::format(
            "the bot token of agent \"{}\", {}, has {} {} \u2014 a token holds no white space, control characters, "
            "'/', '?', '#' or '%' (it goes into every request's URL); copy it again from @BotFather",
            agent.str(), quorvex::quoted(masked(token)), described(cp), where)};
    }
    return ok();
}

}  // namespace quorvex::config
