/*
 * Tests the logger through what log::write actually emits. A filter decides whether an event
 * reaches both standard error and observers, QUORVEX_LOG and NO_COLOR give the settings, and each
 * line has a fixed layout stamped with the time of writing. write_one captures one write's output
 * and whether an observer fired. utc_second renders a time to the second, so the stamp can be
 * checked without a fixed clock. TearDown restores the default settings each test changes.
 */
#include "logging/log.hpp"

#include <time.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/env.hpp"

namespace quorvex {
namespace {

using log::Level;

class LogTest : public ::testing::Test {
protected:
    void TearDown() override { log::install(log::Settings{}); }

    // Writes one event: what reached standard error, and whether an observer saw it.
    static std::pair<std::string, bool> write_one(Level level, std::string_view target, std::string_view message,
                                                  std::vector<log::Field> fields = {}) {
        // The guard keeps the observer installed only for this one write.
        bool observed = false;
        log::ObserverGuard guard{[&](const log::Event&) { observed = true; }};
        ::testing::internal::CaptureStderr();
        log::write(level, target, message, std::move(fields));
        // An empty string means the event was filtered out.
        return {::testing::internal::GetCapturedStderr(), observed};
    }
};

// The UTC second `when` falls in, as the line's timestamp starts.
std::string utc_second(std::chrono::system_clock::time_point when) {
    // gmtime_r gives the broken-down UTC time, matching the stamp's Z. The format stops at seconds
    // because the regex checks the fraction separately.
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

TEST_F(LogTest, FilterDirectivesCoverTheirTargetAndEveryTargetBelow) {
    struct Case {
        std::string_view filter;
        Level level;
        std::string_view target;
        bool enabled;
    };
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
        // Observer and standard error must agree: both see the event exactly when the filter
        // enables it.
        const auto [line, observed] = write_one(c.level, c.target, "probe");
        EXPECT_EQ(observed, c.enabled);
        EXPECT_EQ(!line.empty(), c.enabled) << line;
    }
}

TEST_F(LogTest, SettingsFromTheEnvironment) {
    struct Case {
        std::optional<std::string> filter;
        std::optional<std::string> no_color;
        std::string expected_filter;
        bool colour;
    };
    // Unset or invalid filters fall back to "info"; only a usable NO_COLOR value such as "1" turns
    // colour off.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "info", true},     {"debug", "", "debug", true},
        {"quorvex=trace", "1", "quorvex=trace", false}, {"bogus", std::nullopt, "info", true},
        {"info,=debug", std::nullopt, "info", true},    {"quorvex=loud", std::nullopt, "info", true},
        {"\xff", std::nullopt, "info", true},           {"warn", "\xff", "warn", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("(unset)"));
        testing::ScopedEnv env{{{"QUORVEX_LOG", c.filter}, {"NO_COLOR", c.no_color}}};
        const auto settings = log::settings_from_environment();
        EXPECT_EQ(settings.filter, c.expected_filter);
        EXPECT_EQ(settings.colour, c.colour);
    }
}

// The line as the sink writes it, its timestamp the time of writing, in UTC to the microsecond.
TEST_F(LogTest, LineLayout) {
    // Captures the date and time to the second; the six fractional digits and the Z are required
    // but not compared.
    const std::regex stamp{R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d{6}Z)"};
    for (const bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "in colour" : "plain");
        log::install(log::Settings{"info", colour});
        const auto before = std::chrono::system_clock::now();
        auto [line, observed] =
            write_one(Level::warn, "quorvex::config", "rate limited", {{"agent", "planner"}, {"retry", "3"}});
        const auto after = std::chrono::system_clock::now();
        EXPECT_TRUE(observed);
        // In colour the line opens with the dim code before the stamp, which must be removed for
        // the ^-anchored regex to match.
        const std::string_view lead = colour ? "\x1b[2m" : "";
        ASSERT_TRUE(line.starts_with(lead)) << line;
        line.erase(0, lead.size());
        std::smatch time;
        ASSERT_TRUE(std::regex_search(line, time, stamp)) << line;
        // The write may straddle a second boundary, so the stamp may match the second taken just
        // before or just after it.
        EXPECT_TRUE(time[1] == utc_second(before) || time[1] == utc_second(after)) << line;
        // Everything after the stamp must match exactly; in plain form two spaces pad the level to
        // five columns.
        EXPECT_EQ(time.suffix().str(),
                  colour ? "\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mquorvex::config:\x1b[0m rate limited "
                           "\x1b[3magent\x1b[0m\x1b[2m=\x1b[0mplanner \x1b[3mretry\x1b[0m\x1b[2m=\x1b[0m3\n"
                         : "  WARN quorvex::config: rate limited agent=planner retry=3\n");
    }
}

TEST_F(LogTest, EventsPassingTheFilterReachStandardErrorAndObservers) {
    log::install(log::Settings{"info", false});
    std::vector<std::string> seen;
    log::ObserverGuard guard{[&](const log::Event& e) { seen.push_back(e.message); }};
    ::testing::internal::CaptureStderr();
    log::info("quorvex::config", "loaded", {{"source", "file"}});
    // Filtered out below info, so the observer list and the captured output each hold only the
    // info event.
    log::debug("quorvex::config", "hidden");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, std::vector<std::string>{"loaded"});
    EXPECT_TRUE(err.ends_with("Z  INFO quorvex::config: loaded source=file\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace quorvex
