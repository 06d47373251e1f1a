/*
 * Renders a duration as whole seconds plus trimmed milliseconds: both overloads split their value
 * into seconds and leftover milliseconds, and one helper picks the unit.
 */
#include "text/duration_text.hpp"

#include <fmt/format.h>

namespace quorvex {

namespace {

std::string whole_and_millis_text(std::uint64_t secs, std::uint64_t millis) {
    if (secs == 0 && millis == 0) return "0ns";
    if (millis == 0) return fmt::format("{}s", secs);
    if (secs == 0) return fmt::format("{}ms", millis);
    // The milliseconds are padded to three digits and their trailing zeros dropped, so 2050 ms
    // gives "050", then "05", then "2.05s", and 1500 ms gives "1.5s".
    std::string fraction = fmt::format("{:03}", millis);
    while (fraction.ends_with('0')) fraction.pop_back();
    return fmt::format("{}.{}s", secs, fraction);
}

}  // namespace

std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = static_cast<std::uint64_t>(duration.count());
    return whole_and_millis_text(ms / 1000, ms % 1000);
}

std::string duration_text(std::chrono::duration<std::uint64_t> duration) {
    return whole_and_millis_text(duration.count(), 0);
}

}  // namespace quorvex
