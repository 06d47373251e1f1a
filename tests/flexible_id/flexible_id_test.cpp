/*
 * Tests the readers that take a 64-bit integer given either as a JSON number or as a numeric
 * string. They also cover the JSON schemas describing such a field and the shortest round-trip
 * formatting of doubles shown in refusal messages. Each table case feeds parsed JSON to a reader
 * and compares describe's one-line summary of the Result with the expected text, so value, absence
 * and error message are all checked by one string comparison.
 */
#include "flexible_id/flexible_id.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "text/number_format.hpp"

namespace quorvex::flexible_id {
namespace {

using nlohmann::json;

// Bounds that out-of-range input saturates to in the signed reader: the number
// 9223372036854775808, one past kMax, reads as kMax.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Values as the JSON reader delivers them from tool arguments.
json parsed(std::string_view text) { return json::parse(text); }

// Renders a Result as one string. An error becomes its text after "error: ", the int64 reader's
// value becomes its decimal form, and an optional reader's result becomes the inner value or
// "none" when empty.
template <class T>
std::string describe(const Result<T>& r) {
    if (!r) return "error: " + r.error().text();
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return std::to_string(*r);
    } else {
        return *r ? std::to_string(**r) : std::string("none");
    }
}

struct Case {
    std::string_view input;  // JSON text
    std::string expected;    // the value, "none", or "error: <text>"
};

// The signed reader takes integral numbers, and strings with an optional sign, leading zeros,
// surrounding whitespace (Unicode spaces too), and a point or exponent when the value is whole. It
// clamps out-of-range values to kMin or kMax. A fractional value, inner spaces, hex, underscores,
// inf and nan are refused. A string whose exponent overflows a double is refused, while one that
// underflows to zero reads as 0. A refused string is quoted in the message, a refused number is
// shown in its shortest form, and a non-numeric value is dumped with object keys sorted.
TEST(FlexibleIdTest, SignedReader) {
    const Case cases[] = {
        {"5.0", "5"},
        {R"("5")", "5"},
        {R"("+5")", "5"},
        {R"("005")", "5"},
        {"-5", "-5"},
        {R"("-5")", "-5"},
        {R"(" 7 ")", "7"},
        {R"("\u00a07\u2003")", "7"},
        {R"("-0")", "0"},
        {R"("+0")", "0"},
        {"-0.0", "0"},
        {R"("1e3")", "1000"},
        {R"("2.0")", "2"},
        {R"("1.5")", R"(error: expected an integer string, got "1.5")"},
        {R"(" 1.5 ")", R"(error: expected an integer string, got " 1.5 ")"},
        {"1.5", "error: expected an integer, got 1.5"},
        {"1e-7", "error: expected an integer, got 1e-7"},
        {"9223372036854775808", std::to_string(kMax)},
        {R"("9223372036854775808")", std::to_string(kMax)},
        {"18446744073709551615", std::to_string(kMax)},
        {R"("-9223372036854775808")", std::to_string(kMin)},
        {"-9223372036854775808", std::to_string(kMin)},
        {R"("-9223372036854775809")", std::to_string(kMin)},
        {"-1e19", std::to_string(kMin)},
        {"1e300", std::to_string(kMax)},
        {"100000000000000000000", std::to_string(kMax)},
        {R"("")", R"(error: expected an integer string, got "")"},
        {R"("   ")", R"(error: expected an integer string, got "   ")"},
        {R"("+")", R"(error: expected an integer string, got "+")"},
        {R"("-")", R"(error: expected an integer string, got "-")"},
        {R"("abc")", R"(error: expected an integer string, got "abc")"},
        {R"("0x10")", R"(error: expected an integer string, got "0x10")"},
        {R"("1_000")", R"(error: expected an integer string, got "1_000")"},
        {R"("inf")", R"(error: expected an integer string, got "inf")"},
        {R"("nan")", R"(error: expected an integer string, got "nan")"},
        {R"("1e400")", R"(error: expected an integer string, got "1e400")"},
        {R"("1e-400")", "0"},
        {R"("-1e400")", R"(error: expected an integer string, got "-1e400")"},
        {R"("1.")", "1"},
        {R"(".5")", R"(error: expected an integer string, got ".5")"},
        {R"("-.0e1")", "0"},
        {R"("1 000")", R"(error: expected an integer string, got "1 000")"},
        {R"("tab\there")", R"(error: expected an integer string, got "tab\there")"},
        {"null", "error: expected an integer or numeric string, got null"},
        {"true", "error: expected an integer or numeric string, got true"},
        {"[1]", "error: expected an integer or numeric string, got [1]"},
        {R"({"b":1,"a":[1,2]})", R"(error: expected an integer or numeric string, got {"a":[1,2],"b":1})"},
        {R"([1e-7,{"a":1e300}])", R"(error: expected an integer or numeric string, got [1e-7,{"a":1e300}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(describe(deserialize_flexible_i64(parsed(c.input))), c.expected);
    }
    // Long digit strings: below the smallest double reads as zero, a huge one saturates.
    EXPECT_EQ(describe(deserialize_flexible_i64(json("0." + std::string(400, '0') + "1e5"))), "0");
    EXPECT_EQ(describe(deserialize_flexible_i64(json(std::string(300, '1') + ".5e-1"))), std::to_string(kMax));
    // The optional reader maps JSON null to an empty optional and otherwise reads as the signed
    // reader does, refusal messages included.
    EXPECT_EQ(describe(deserialize_opt_flexible_i64(json(nullptr))), "none");
    EXPECT_EQ(describe(deserialize_opt_flexible_i64(parsed(R"(" -12 ")"))), "-12");
    EXPECT_EQ(describe(deserialize_opt_flexible_i64(json(true))),
              "error: expected an integer or numeric string, got true");
}

// The unsigned reader is stricter on strings than on numbers. A string must be plain digits with
// an optional + and surrounding whitespace, so "-0", "1e3" and "3.0" are refused, and a string
// above 18446744073709551615 is refused rather than saturated. A number may be 0.0, -0.0 or 3.0,
// and 1e20 saturates to the maximum. Negative or fractional numbers are refused, and null reads as
// none. The last case shows nested doubles dumped in their shortest forms.
TEST(FlexibleIdTest, UnsignedReader) {
    const Case cases[] = {
        {"0", "0"},
        {"0.0", "0"},
        {"-0.0", "0"},
        {R"("0")", "0"},
        {R"("+0")", "0"},
        {R"(" 42 ")", "42"},
        {R"("18446744073709551615")", "18446744073709551615"},
        {"18446744073709551615", "18446744073709551615"},
        {"1e20", "18446744073709551615"},
        {"3.0", "3"},
        {R"("18446744073709551616")", R"(error: expected a non-negative integer string, got "18446744073709551616")"},
        {R"("-1")", R"(error: expected a non-negative integer string, got "-1")"},
        {R"("-0")", R"(error: expected a non-negative integer string, got "-0")"},
        {R"("1e3")", R"(error: expected a non-negative integer string, got "1e3")"},
        {R"("3.0")", R"(error: expected a non-negative integer string, got "3.0")"},
        {R"("")", R"(error: expected a non-negative integer string, got "")"},
        {"-1", "error: expected a non-negative integer, got -1"},
        {"-1.0", "error: expected a non-negative integer, got -1.0"},
        {"2.5", "error: expected a non-negative integer, got 2.5"},
        {"-1e-7", "error: expected a non-negative integer, got -1e-7"},
        {"null", "none"},
        {"false", "error: expected a non-negative integer or numeric string, got false"},
        {"[]", "error: expected a non-negative integer or numeric string, got []"},
        {R"({"b":[1e15,1e-5],"a":2.0})",
         R"(error: expected a non-negative integer or numeric string, got {"a":2.0,"b":[1000000000000000.0,0.00001]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(describe(deserialize_opt_flexible_u64(parsed(c.input))), c.expected);
    }
}

TEST(FlexibleIdTest, Schemas) {
    EXPECT_EQ(
        u64_schema().dump(),
        R"({"description":"A non-negative 64-bit integer. May be given as a numeric string if your client can't represent it exactly as a number.","minimum":0,"type":["integer","string"]})");
    EXPECT_EQ(u64_schema()["description"].get<std::string>().size(), 118u);
    const json signed_schema = i64_schema();
    EXPECT_EQ(signed_schema.size(), 2u);
    EXPECT_EQ(signed_schema["type"], json({"integer", "string"}));
    EXPECT_EQ(signed_schema["description"].get<std::string>().size(), 177u);
    EXPECT_EQ(signed_schema.dump(),
              "{\"description\":\"A 64-bit integer. Some clients cannot represent large or negative numbers exactly as "
              "JSON numbers \u2014 pass it as a numeric string (e.g. \\\"-5309690856\\\") if that's how you have it.\","
              "\"type\":[\"integer\",\"string\"]}");
}

// format_double writes the shortest text that reads back as the same double, keeping ".0" on whole
// values and the sign of -0.0. It switches to exponent form, with no "+" or padded exponent, at
// 1e16 and for 1e-7, but not for 1e15, 1e-5 or 1.25e-5. Infinity is written as JSON null.
TEST(NumberFormatTest, ShortestRoundTripForms) {
    const std::pair<double, std::string_view> cases[] = {
        {1.5, "1.5"},
        {1e-7, "1e-7"},
        {-1.0, "-1.0"},
        {1e2, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e300, "1e300"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {1.25e-5, "0.0000125"},
        {1e-5, "0.00001"},
        {123456.789, "123456.789"},
        {-2.5e20, "-2.5e20"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_double(value), text);
    }
}

}  // namespace
}  // namespace quorvex::flexible_id
