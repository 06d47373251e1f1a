/*
 * Writes and reads the single status line served at /health. status_line formats the agent names,
 * client count and idle state. parse_status_line accepts text that starts with the program name,
 * splits the rest at Unicode white space, and takes the first token as the version. It then reads
 * the clients and idle fields by prefix; any field missing or not spelled as a number becomes
 * absent.
 */
#include "hub_front/status_line.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/unicode.hpp"
#include "text/unsigned_decimal.hpp"
#include "version.hpp"

namespace quorvex::hub_front {

namespace {

constexpr std::string_view UNKNOWN_VERSION = "unknown";
constexpr std::string_view CLIENTS_KEY = "clients=";
constexpr std::string_view IDLE_AFTER_KEY = "idle_after=";
constexpr std::string_view IDLE_FOR_KEY = "idle_for=";

// Tokens separated by runs of Unicode white space.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t here = pos;
        // decode_next moves pos past one code point, which may span several bytes, so `here` keeps
        // the byte where that code point began.
        const char32_t cp = unicode::decode_next(text, pos);
        if (unicode::is_white_space(cp)) {
            // A white-space code point ends any open token; runs of white space open none, so no
            // empty tokens appear.
            if (start != std::string_view::npos) tokens.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = here;
        }
    }
    // A token running to the end of the text has no white space after it to close it.
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));
    return tokens;
}

// A count the line does not spell as a number reads as unknown.
std::optional<std::uint64_t> read_count(std::string_view text) {
    // "-" and any other non-number give none, so a dash in the idle fields reads as absent.
    auto value = parse_u64(text);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

std::string status_line(const std::vector<std::string>& agents, std::size_t clients,
                        const std::optional<IdleState>& idle, std::chrono::steady_clock::time_point now) {
    // Without an idle state both idle fields read "-".
    std::string idle_part = "idle_after=- idle_for=-";
    if (idle) {
        std::string idle_for = "-";
        if (idle->idle_since) {
            // Truncated to whole seconds: an idle period that started 2.7 s ago shows as 2.
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *idle->idle_since);
            // Clamped at 0, so an idle start later than `now` shows 0 instead of a negative count.
            idle_for = fmt::format("{}", std::max<std::int64_t>(elapsed.count(), 0));
        }
        idle_part = fmt::format("idle_after={} idle_for={}", idle->idle_after.count(), idle_for);
    }
    return fmt::format("{} {} agents=[{}] clients={} {}\n", PROGRAM_NAME, PROGRAM_VERSION, fmt::join(agents, ", "),
                       clients, idle_part);
}

std::optional<HubStatus> parse_status_line(std::string_view text) {
    // Text of any other program yields none instead of a status with every field absent.
    if (!text.starts_with(PROGRAM_NAME)) return std::nullopt;
    const auto tokens = split_at_white_space(text.substr(PROGRAM_NAME.size()));
    // With nothing after the name, the version is "unknown", and the loop below finds no fields.
    HubStatus status{.version = tokens.empty() ? std::string(UNKNOWN_VERSION) : std::string(tokens.front()),
                     .clients = std::nullopt,
                     .idle_after_secs = std::nullopt,
                     .idle_for_secs = std::nullopt};
    // Starting at 1 skips the version. The agents list splits into pieces such as "agents=[a," and
    // "b]", which match no key and are ignored, like any unknown token. For a repeated key, the
    // last one wins. For example, "… clients=3 idle_after=- idle_for=-" gives clients 3 and both
    // idle fields absent.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token.starts_with(CLIENTS_KEY))
            status.clients = read_count(token.substr(CLIENTS_KEY.size()));
        else if (token.starts_with(IDLE_AFTER_KEY))
            status.idle_after_secs = read_count(token.substr(IDLE_AFTER_KEY.size()));
        else if (token.starts_with(IDLE_FOR_KEY))
            status.idle_for_secs = read_count(token.substr(IDLE_FOR_KEY.size()));
    }
    return status;
}

}  // namespace quorvex::hub_front
