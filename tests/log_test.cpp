/*
 * Tests the global logger. It covers which targets and levels a filter string enables, the
 * settings read from QUORVEX_LOG and NO_COLOR, and the layout of a formatted line with and without
 * colour. It also checks that an event passing the filter reaches both standard error and
 * observers. Tests install settings into shared state, so the fixture restores the defaults
 * afterwards.
 */
#include "log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/env.hpp"

namespace quorvex {
namespace {

using log::Level;

class LogTest : public ::testing::Test {
protected:
    // Reinstalling default settings keeps one test's filter from changing the next test's results.
    void TearDown() override { log::install(log::Settings{}); }
};

TEST_F(LogTest, FilterDirectivesCoverTheirTargetAndEveryTargetBelow) {
    struct Case {
        std::string_view filter;
        Level level;
        std::string_view target;
        bool enabled;
    };
    // A bare level sets the default, case-insensitively; an empty filter means info.
    // "target=level" covers that target and anything below it at a "::" boundary, so
    // "quorvex::telegramx" is not covered. A directive for one target leaves other targets at the
    // default.
    const Case cases[] = {
        {"info", Level::info, "quorvex", true},
        {"info", Level::debug, "quorvex", false},
        {"WARN", Level::info, "quorvex::config", false},
        {"debug", Level::debug, "anything", true},
        {"off", Level::error, "quorvex", false},
        {"warn,quorvex::telegram=debug", Level::debug, "quorvex::telegram", true},
        {"warn,quorvex::telegram=debug", Level::debug, "quorvex::telegram::api", true},
        {"warn,quorvex::telegram=debug", Level::debug, "quorvex::telegramx", false},
        {"warn,quorvex::telegram=debug", Level::info, "quorvex::http", false},
        {"quorvex=error,quorvex::http=trace", Level::trace, "quorvex::http", true},
        {"quorvex=error,quorvex::http=trace", Level::warn, "quorvex::config", false},
        {"quorvex=error,quorvex::http=trace", Level::info, "other", true},  // default stays info
        {"", Level::info, "quorvex", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} / {}", c.filter, c.target));
        ASSERT_TRUE(log::valid_filter(c.filter));
        log::install(log::Settings{std::string(c.filter), false});
        EXPECT_EQ(log::enabled(c.level, c.target), c.enabled);
    }
}

TEST_F(LogTest, SettingsFromTheEnvironment) {
    struct Case {
        std::optional<std::string> filter;
        std::optional<std::string> no_color;
        std::string expected_filter;
        bool colour;
    };
    // An unset or invalid QUORVEX_LOG gives "info": an unknown word, an empty target, an unknown
    // level, or a byte that is not valid text. NO_COLOR turns colour off with a value such as "1";
    // unset, empty or non-text values leave it on.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "info", true},
        {"debug", "", "debug", true},
        {"quorvex=trace", "1", "quorvex=trace", false},
        {"bogus", std::nullopt, "info", true},
        {"info,=debug", std::nullopt, "info", true},
        {"quorvex=loud", std::nullopt, "info", true},
        {"\xff", std::nullopt, "info", true},
        {"warn", "\xff", "warn", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("(unset)"));
        testing::ScopedEnv env{{{"QUORVEX_LOG", c.filter}, {"NO_COLOR", c.no_color}}};
        const auto settings = log::settings_from_environment();
        EXPECT_EQ(settings.filter, c.expected_filter);
        EXPECT_EQ(settings.colour, c.colour);
    }
}

TEST_F(LogTest, LineLayout) {
    const auto when = std::chrono::system_clock::time_point{std::chrono::seconds{1797217445} + std::chrono::microseconds{123}};
    const log::Event event{Level::warn, "quorvex::config", "rate limited", {{"agent", "planner"}, {"retry", "3"}}};
    // Plain layout: UTC timestamp to the microsecond, then the level padded to five columns, the
    // target with a colon, the message, and key=value fields.
    EXPECT_EQ(log::format_line(event, false, when),
              "2026-12-14T03:04:05.000123Z  WARN quorvex::config: rate limited agent=planner retry=3\n");
    // In colour, the timestamp, target and '=' are dimmed (SGR 2), the level is yellow (33) and
    // keys are italic (3), each reset with SGR 0.
    EXPECT_EQ(log::format_line(event, true, when),
              "\x1b[2m2026-12-14T03:04:05.000123Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mquorvex::config:\x1b[0m rate "
              "limited \x1b[3magent\x1b[0m\x1b[2m=\x1b[0mplanner \x1b[3mretry\x1b[0m\x1b[2m=\x1b[0m3\n");
}

TEST_F(LogTest, EventsPassingTheFilterReachStandardErrorAndObservers) {
    log::install(log::Settings{"info", false});
    std::vector<std::string> seen;
    log::ObserverGuard guard{[&](const log::Event& e) { seen.push_back(e.message); }};
    ::testing::internal::CaptureStderr();
    log::info("quorvex::config", "loaded", {{"source", "file"}});
    // Debug is below the installed info level, so neither the observer nor standard error gets it.
    log::debug("quorvex::config", "hidden");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, std::vector<std::string>{"loaded"});
    EXPECT_TRUE(err.ends_with("Z  INFO quorvex::config: loaded source=file\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace quorvex
