#pragma once
// Keeps a warning that repeats for one cause from filling the log: the first
// occurrence of a cause is logged as it is, its repeats are counted and
// summarised at most once per period with the latest text, and the end of the
// trouble is said once.
//
//   RepeatedWarning polls{"getUpdates"};
//   if (auto line = polls.occurred("transport", text)) log::warn(target, *line, fields);
//   ...
//   if (auto line = polls.ended()) log::info(target, *line, fields);
//
// Not synchronised: one owner (a poller's frame, the accept loop) uses it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Repeats of one cause are summarised at most this often: a failure that lasts
// (no network, a revoked token, a second poller) costs a line per bot every few
// minutes rather than one per retry, and a reader still learns within minutes
// that it goes on.
inline constexpr std::chrono::minutes WARNING_SUMMARY_PERIOD{5};

class RepeatedWarning {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `subject` names what fails, for the summary and the recovery line
    // ("getUpdates", "accepting connections").
    explicit RepeatedWarning(std::string subject, Clock clock = &std::chrono::steady_clock::now,
                             std::chrono::milliseconds period = WARNING_SUMMARY_PERIOD);

    // One failure of `cause` (a key chosen by the caller: what stays the same
    // while the trouble does), whose own warning is `text`. Returns the line to
    // log now: `text` itself when the cause is new, a summary once a period has
    // passed since the last line, nothing otherwise.
    std::optional<std::string> occurred(std::string_view cause, std::string text);

    // The trouble is over: after failures, the one line that says so.
    std::optional<std::string> ended();

private:
    std::string subject_;
    Clock clock_;
    std::chrono::milliseconds period_;

    std::optional<std::string> cause_;  // none while nothing fails
    std::chrono::steady_clock::time_point last_line_{};
    std::uint64_t unlogged_ = 0;  // failures since the last line
    std::uint64_t failures_ = 0;  // failures since the last success
};

}  // namespace quorvex
