/*
 * Builds the announce tool's message from the request's fields, falling back to the agent's
 * configuration and then to the bot's own user record. It refuses the message when the profile
 * line would not fit in one message.
 */
#include "server/announce_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "telegram/model/profile_payload.hpp"
#include "telegram/model/text_conventions.hpp"
#include "text/unicode.hpp"

namespace quorvex::server {

namespace {

template <class T>
std::optional<T> first_of(std::optional<T> a, std::optional<T> b) {
    // The first argument wins whenever it holds a value, even an empty string.
    return a ? std::move(a) : std::move(b);
}

}  // namespace

Result<std::string> announcement_text(const AnnounceSources& sources, const telegram::RawUser& me) {
    // The name is taken in this order: request name, configured display name, bot username, first
    // name. For example, with no request name and no display name but a username of "helper", the
    // name is "helper".
    const std::string name =
        first_of(first_of(sources.name, sources.display_name), me.username).value_or(me.first_name);
    const auto model = first_of(sources.model, sources.configured_model);
    const auto description = first_of(sources.description, sources.configured_description);

    std::vector<std::string> details;
    if (model) details.push_back(*model);
    if (description) details.push_back(*description);
    std::string visible = fmt::format("🤖 {} joined the chat", name);
    if (!details.empty()) visible += fmt::format(" — {}", fmt::join(details, " — "));

    const telegram::ProfilePayload profile{name, model, description};
    const std::string profile_line = std::string(telegram::PROFILE_MARKER) + profile.serialize();
    // The limit is checked in code points, not bytes, so a multi-byte character counts once.
    const auto length = unicode::count_code_points(profile_line);
    // Only the profile line is measured. For example, a length of 120 against a limit of 100 asks
    // for 20 fewer characters.
    if (length > telegram::MAX_CHUNK_CHARS)
        return Error(fmt::format(
            "the profile line would be {} characters long, but one message holds at most {}, and a profile split "
            "across messages is never read. Shorten the name, model and description by {} characters in all and "
            "announce again.",
            length, telegram::MAX_CHUNK_CHARS, length - telegram::MAX_CHUNK_CHARS));
    return visible + "\n" + profile_line;
}

}  // namespace quorvex::server
