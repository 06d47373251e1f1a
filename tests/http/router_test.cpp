/*
 * Tests parse_u32_segment: plain decimal digits with at most one leading +, any number of leading
 * zeros and a value up to 4294967295 give a number. Any other sign, surrounding space, hex,
 * percent escape, exponent, empty text or value past the maximum gives no value.
 */
#include "http/router.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvex::http {
namespace {

TEST(ParseU32Segment, Table) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0", 0u},
        {"7", 7u},
        {"+7", 7u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"+4294967295", 4294967295u},
        {"00000000004294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-7", std::nullopt},
        {"++7", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"0x10", std::nullopt},
        {"%37", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_u32_segment(c.text), c.value);
    }
}

}  // namespace
}  // namespace quorvex::http
