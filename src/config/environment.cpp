/*
 * Thin readers over getenv that treat a value that is not valid UTF-8 as absent, plus a bounded
 * millisecond override.
 */
#include "config/environment.hpp"

#include <cstdint>
#include <cstdlib>

#include "text/unicode.hpp"
#include "text/unsigned_decimal.hpp"

namespace quorvex::config::env {

bool present(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

std::optional<std::string> get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !unicode::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::chrono::milliseconds> shortened_wait(const std::string& name, std::chrono::milliseconds longest) {
    const auto text = get(name);
    if (!text) return std::nullopt;
    const auto ms = parse_u64(*text);
    // Zero, non-numbers and values over the limit all give none; with longest 5000ms, "1500" gives
    // 1500ms and "6000" gives none.
    if (!ms || *ms == 0 || *ms > static_cast<std::uint64_t>(longest.count())) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
}

}  // namespace quorvex::config::env
