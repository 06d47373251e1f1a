/*
 * Turns repeated failures into few log lines by remembering the current cause, when a line was
 * last returned, and counts of failures since that line and since the last recovery.
 */
#include "logging/repeated_warning.hpp"

#include <utility>

#include <fmt/format.h>

namespace quorvex {

RepeatedWarning::RepeatedWarning(std::string subject, Clock clock, std::chrono::milliseconds period)
    : subject_(std::move(subject)), clock_(std::move(clock)), period_(period) {}

std::optional<std::string> RepeatedWarning::occurred(std::string_view cause, std::string text) {
    const auto now = clock_();
    ++failures_;
    // A cause other than the current one, including the first cause after ended, is reported at
    // once and starts a new window; failures_ keeps counting across the change.
    if (cause_ != cause) {
        cause_ = std::string(cause);
        last_line_ = now;
        unlogged_ = 0;
        return text;
    }
    ++unlogged_;
    const auto since = now - last_line_;
    if (since < period_) return std::nullopt;
    // Whole minutes, rounded: the window is at least one period, and repeats come a few seconds apart.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(since + std::chrono::seconds(30)).count();
    std::string summary =
        fmt::format("{} still failing ({} more in the last {} min; latest: {})", subject_, unlogged_, minutes, text);
    last_line_ = now;
    unlogged_ = 0;
    return summary;
}

std::optional<std::string> RepeatedWarning::ended() {
    if (!cause_) return std::nullopt;
    // failures_ counts every failure since the last recovery, the first one included, so three
    // calls to occurred give "recovered after 3 failures".
    std::string line = fmt::format("{} recovered after {} failure{}", subject_, failures_, failures_ == 1 ? "" : "s");
    cause_.reset();
    unlogged_ = 0;
    failures_ = 0;
    return line;
}

}  // namespace quorvex
