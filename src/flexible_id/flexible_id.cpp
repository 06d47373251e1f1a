/*
 * Reads 64-bit ids from JSON that may hold an integer, a whole floating-point number or a numeric
 * string, and builds error texts that show the offending value. Signed reading first tries an
 * exact integer parse of the trimmed string. It falls back to the decimal grammar only for whole
 * values, saturating at the int64 bounds. Unsigned reading rejects negatives and accepts only
 * digits, with an optional plus sign, in strings. The two schema functions describe this same form
 * to clients.
 */
#include "flexible_id/flexible_id.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "text/number_format.hpp"
#include "text/quote.hpp"
#include "text/unicode.hpp"

namespace quorvex::flexible_id {

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// These are exactly 2^63 and 2^64 as doubles, so comparisons against them are exact, unlike int64
// max, which rounds up to 2^63 as a double.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

std::string dump_compact(const nlohmann::json& value) {
    // The replace handler keeps dump from throwing on invalid UTF-8 in strings, putting a
    // replacement character in its place.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Compact JSON with its floating-point numbers in the shortest form that reads
// back (1e-7, not the library's 1e-07), as every other number in these texts.
void write_compact(const nlohmann::json& value, std::string& out) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float: out += format_double(value.get<double>()); return;
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out.push_back(',');
                write_compact(value[i], out);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it != value.begin()) out.push_back(',');
                // Keys are dumped as JSON strings, so they come out quoted and escaped.
                out += dump_compact(it.key());
                out.push_back(':');
                write_compact(it.value(), out);
            }
            out.push_back('}');
            return;
        }
        default: out += dump_compact(value); return;
    }
}

std::string compact(const nlohmann::json& value) {
    std::string out;
    write_compact(value, out);
    return out;
}

bool is_whole(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// The bounds use >= 2^63 because int64 max is not a double, and casting a value at or past it
// would be undefined. For example, 1e19 gives kI64Max and -1e19 gives kI64Min.
std::int64_t saturate_i64(double whole) {
    if (whole >= kTwoPow63) return kI64Max;
    if (whole <= -kTwoPow63) return kI64Min;
    return static_cast<std::int64_t>(whole);
}

bool all_digits(std::string_view s) {
    // Empty input is rejected, so a lone sign or a blank string fails.
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Optional "+" (and "-" when allowed), then decimal digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    std::uint64_t v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed, and a value out of range, such as 18446744073709551616,
    // fails with result_out_of_range.
    if (res.ec != std::errc{} || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> parse_signed_integer(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!all_digits(s)) return std::nullopt;
    const auto magnitude = parse_unsigned(s);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // A negative magnitude may reach 2^63, one more than the positive limit. Here 0 -
        // magnitude wraps in unsigned arithmetic, so 2^63 becomes the bit pattern of kI64Min.
        if (*magnitude > std::uint64_t{1} << 63) return std::nullopt;
        return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

// The decimal floating-point grammar; infinities and not-a-number never come out whole,
// so the words for them need no reading of their own.
std::optional<double> read_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // At least one mantissa digit on either side of the point is required, so "." and "e5" fail
    // while "5." and ".5" pass.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over, such as "12abc" or "0x10", fails here, so parse_decimal is reached from
    // this function only with text that matches the grammar above.
    if (i != s.size()) return std::nullopt;
    return parse_decimal(s);
}

Result<std::int64_t> signed_from_string(const std::string& original) {
    const std::string_view trimmed = unicode::trim(original);
    // For example, " -42 " trims to "-42" and parses exactly. "1e3" fails the integer parse but
    // reads as the whole value 1000.0, giving 1000. "1.5" is not whole and falls through to the
    // error.
    if (const auto integer = parse_signed_integer(trimmed)) return *integer;
    if (const auto d = read_decimal(trimmed); d && is_whole(*d)) return saturate_i64(*d);
    return Error(fmt::format("expected an integer string, got {}", quorvex::quoted(original)));
}

}  // namespace

// Each JSON kind is handled separately; booleans, null, arrays and objects fall to the default
// error, which shows the value in compact form.
Result<std::int64_t> flexible_i64_from_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            // Unsigned JSON numbers above int64 max saturate rather than fail, so
            // 18446744073709551615 gives kI64Max.
            return v > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(v);
        }
        case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
        case nlohmann::json::value_t::number_float: {
            const double d = value.get<double>();
            if (!is_whole(d)) return Error(fmt::format("expected an integer, got {}", format_double(d)));
            return saturate_i64(d);
        }
        case nlohmann::json::value_t::string: return signed_from_string(value.get_ref<const std::string&>());
        default: return Error(fmt::format("expected an integer or numeric string, got {}", compact(value)));
    }
}

Result<std::int64_t> deserialize_flexible_i64(const nlohmann::json& value) { return flexible_i64_from_value(value); }

Result<std::optional<std::int64_t>> deserialize_opt_flexible_i64(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<std::int64_t>{};
    auto id = flexible_i64_from_value(value);
    // The error is moved across because Result<int64_t> and Result<optional<int64_t>> are
    // different types.
    if (!id) return std::move(id).error();
    return std::optional<std::int64_t>{*id};
}

Result<std::optional<std::uint64_t>> deserialize_opt_flexible_u64(const nlohmann::json& value) {
    using Out = std::optional<std::uint64_t>;
    switch (value.type()) {
        case nlohmann::json::value_t::null: return Out{};
        case nlohmann::json::value_t::number_unsigned: return Out{value.get<std::uint64_t>()};
        case nlohmann::json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            if (v < 0) return Error(fmt::format("expected a non-negative integer, got {}", v));
            return Out{static_cast<std::uint64_t>(v)};
        }
        case nlohmann::json::value_t::number_float: {
            const double d = value.get<double>();
            // The test !(d >= 0) also rejects NaN, while -0.0 passes and becomes 0.
            if (!(d >= 0) || !is_whole(d))
                return Error(fmt::format("expected a non-negative integer, got {}", format_double(d)));
            // Doubles at or past 2^64 saturate, so 2e19 gives kU64Max; below that, the cast of a
            // whole value is exact.
            return Out{d >= kTwoPow64 ? kU64Max : static_cast<std::uint64_t>(d)};
        }
        case nlohmann::json::value_t::string: {
            const auto& original = value.get_ref<const std::string&>();
            std::string_view trimmed = unicode::trim(original);
            // Only '+' is stripped, so a '-' then fails all_digits and "-1" is rejected.
            if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
            if (all_digits(trimmed))
                if (const auto v = parse_unsigned(trimmed)) return Out{*v};
            return Error(fmt::format("expected a non-negative integer string, got {}", quorvex::quoted(original)));
        }
        default: return Error(fmt::format("expected a non-negative integer or numeric string, got {}", compact(value)));
    }
}

nlohmann::json i64_schema() {
    return nlohmann::json{
        {"type", {"integer", "string"}},
        {"description",
         "A 64-bit integer. Some clients cannot represent large or negative numbers exactly as JSON numbers \u2014 "
         "pass it as a numeric string (e.g. \"-5309690856\") if that's how you have it."},
    };
}

nlohmann::json u64_schema() {
    return nlohmann::json{
        {"type", {"integer", "string"}},
        {"minimum", 0},
        {"description",
         "A non-negative 64-bit integer. May be given as a numeric string if your client can't represent it exactly "
         "as a number."},
    };
}

}  // namespace quorvex::flexible_id
