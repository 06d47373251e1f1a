/*
 * Checks duration_text on millisecond and unsigned whole-second durations. Values under a second
 * print in milliseconds. From one second up they print in seconds, with fractional digits kept and
 * trailing zeros dropped: 1001 ms gives 1.001s, 10100 ms gives 10.1s and 60000 ms gives 60s, never
 * minutes. Zero prints as 0ns.
 */
#include "text/duration_text.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(DurationText, MillisecondsTakeTheShortestUnit) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds duration;
        const char* expected;
    } cases[] = {
        {milliseconds{0}, "0ns"},      {milliseconds{1}, "1ms"},       {milliseconds{999}, "999ms"},
        {milliseconds{1000}, "1s"},    {milliseconds{1001}, "1.001s"}, {milliseconds{10'100}, "10.1s"},
        {milliseconds{60'000}, "60s"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.duration), c.expected) << c.duration.count();
}

TEST(DurationText, WholeSecondsCoverTheUnsignedRange) {
    using Seconds = std::chrono::duration<std::uint64_t>;
    EXPECT_EQ(duration_text(Seconds{0}), "0ns");
    EXPECT_EQ(duration_text(Seconds{600}), "600s");
    // The unsigned maximum prints in full, with no overflow and no sign.
    EXPECT_EQ(duration_text(Seconds{std::numeric_limits<std::uint64_t>::max()}), "18446744073709551615s");
}

TEST(DurationText, PrintsAsTheMessagesShowIt) {
    using std::chrono::milliseconds;
    EXPECT_EQ(duration_text(milliseconds{20'000}), "20s");
    EXPECT_EQ(duration_text(milliseconds{300}), "300ms");
    EXPECT_EQ(duration_text(milliseconds{1500}), "1.5s");
    EXPECT_EQ(duration_text(milliseconds{2050}), "2.05s");
}

}  // namespace
}  // namespace quorvex
