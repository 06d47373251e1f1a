/*
 * Drives RepeatedWarning through scripted timelines on a fake clock; it turns a stream of failures
 * and recoveries into the few lines worth logging. Each step sets the clock, then calls either
 * occurred() with a cause and a text or ended(). It compares the optional line returned with the
 * one expected. A first failure, or one of a different cause, is logged as given. Repeats of the
 * same cause stay silent until five minutes have passed since the last line, and then come out as
 * one summary with their count and latest text. ended() reports the failure count once and makes
 * the next failure new again.
 */
#include "logging/repeated_warning.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

TEST(RepeatedWarning, RepeatsOfOneCauseAreSummarisedAndTheEndSaidOnce) {
    // One call at `at` seconds after the start: a failure of `cause` with `text`,
    // or (no cause) the end of the trouble; `logged` is the line it must yield.
    struct Step {
        // Seconds after `start`; the clock only moves forward from step to step, and the warning
        // keeps its state between calls.
        int at;
        // Left empty, the step calls ended() and its text goes unused; two failures count as one
        // cause only when these strings match.
        std::optional<std::string_view> cause{};
        std::string_view text;
        // Empty means the call must return no line at all.
        std::optional<std::string_view> logged{};
    };

    struct Case {
        std::string_view name;
        std::vector<Step> steps;
    };

    // down and reset share the cause "transport", so switching between them is a repeat, and a
    // summary quotes whichever came last.
    constexpr std::string_view down = "getUpdates poll failed: sending request to Telegram getUpdates: refused";
    constexpr std::string_view reset = "getUpdates poll failed: sending request to Telegram getUpdates: reset";
    // Under its own cause "refused", this text is printed in full even while transport failures
    // are under way.
    constexpr std::string_view revoked = "getUpdates poll failed: Telegram API error on getUpdates: Unauthorized";
    // Worked counts for the first case: the repeats at 5, 295 and 300 make "3 more", 300 s after
    // the line at 0; the repeats at 305 and 603 make "2 more", 303 s after the line at 300, shown
    // as 5 min; the six failures from 0 to 603 give the recovery count. In the second case, 500 is
    // 300 s after the line at 200, so 400 and 500 give "2 more". In the third, ended() with no
    // trouble yields nothing, and one failure reads "1 failure", singular. In the last, 1200 s
    // shows as 20 min.
    const Case cases[] = {
        {"a failure every 5 s for 11 min, then a success",
         {
             {.at = 0, .cause = "transport", .text = down, .logged = down},
             {.at = 5, .cause = "transport", .text = down},
             {.at = 295, .cause = "transport", .text = down},
             // The first repeat a whole period after the line: all 60 repeats since, with the latest text.
             {.at = 300,
              .cause = "transport",
              .text = reset,
              .logged = "getUpdates still failing (3 more in the last 5 min; latest: getUpdates poll failed: "
                        "sending request to Telegram getUpdates: reset)"},
             {.at = 305, .cause = "transport", .text = down},
             {.at = 603,
              .cause = "transport",
              .text = down,
              .logged = "getUpdates still failing (2 more in the last 5 min; latest: getUpdates poll failed: "
                        "sending request to Telegram getUpdates: refused)"},
             {.at = 660, .text = "", .logged = "getUpdates recovered after 6 failures"},
             {.at = 665, .text = ""},
         }},
        {"a new cause is logged at once and starts its own period",
         {
             {.at = 0, .cause = "transport", .text = down, .logged = down},
             {.at = 200, .cause = "refused", .text = revoked, .logged = revoked},
             {.at = 400, .cause = "refused", .text = revoked},
             {.at = 500,
              .cause = "refused",
              .text = revoked,
              .logged = "getUpdates still failing (2 more in the last 5 min; latest: getUpdates poll failed: "
                        "Telegram API error on getUpdates: Unauthorized)"},
             {.at = 510, .cause = "transport", .text = down, .logged = down},
         }},
        {"after the end the same cause is new again",
         {
             {.at = 0, .text = ""},
             {.at = 1, .cause = "transport", .text = down, .logged = down},
             {.at = 2, .text = "", .logged = "getUpdates recovered after 1 failure"},
             {.at = 3, .cause = "transport", .text = down, .logged = down},
             {.at = 4, .cause = "transport", .text = down},
         }},
        {"sparse repeats: the window is the time since the last line",
         {
             {.at = 0, .cause = "transport", .text = down, .logged = down},
             {.at = 1200,
              .cause = "transport",
              .text = down,
              .logged = "getUpdates still failing (1 more in the last 20 min; latest: getUpdates poll failed: "
                        "sending request to Telegram getUpdates: refused)"},
         }},
    };
    // Each case builds a fresh warning, so no state carries from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An hour past the clock's zero point, so no step's time equals a default-constructed
        // time_point.
        const auto start = std::chrono::steady_clock::time_point{} + 1h;
        auto now = start;
        // The clock lambda captures `now` by reference, so assigning `now` before each call is
        // what moves the warning's time; "getUpdates" is the subject that summary and recovery
        // lines begin with.
        RepeatedWarning warning{"getUpdates", [&now] { return now; }};
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.at);
            now = start + std::chrono::seconds(step.at);
            // A step with a cause reports a failure and one without reports the end; either way
            // the optional result is compared as it is, so an empty result must meet an empty
            // `logged`.
            const auto line = step.cause ? warning.occurred(*step.cause, std::string(step.text)) : warning.ended();
            EXPECT_EQ(line, step.logged);
        }
    }
}

}  // namespace
}  // namespace quorvex
