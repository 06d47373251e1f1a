/*
 * format_double takes the shortest round-trip digits that to_chars gives in scientific form and
 * lays them out as plain decimal or exponent text, depending on where the decimal point falls.
 * parse_decimal reads decimals with from_chars. When from_chars reports the value out of range,
 * parse_decimal picks infinity or zero itself, from the position of the first significant digit
 * and the exponent.
 */
#include "text/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorvex {

std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";

    // The shortest round-trip digits come from to_chars; the layout is ours.
    char buf[64];
    // Scientific form yields one digit, an optional fraction and a signed exponent, such as
    // "1.5e+00" or "1e-07", so digits and exponent can be split at 'e'.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    std::size_t i = 0;
    if (sci[i] == '-') {
        out.push_back('-');
        ++i;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t j = i; j < e_pos; ++j)
        if (sci[j] != '.') digits.push_back(sci[j]);
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    const int n = static_cast<int>(digits.size());
    // Worked layouts: 100.0 is "1e+02", digits "1", point 3, so the first branch pads it to
    // "100.0"; 1.5 gives digits "15" and point 1, so "1.5"; 0.001 gives point -2, so "0.001"; 1e-7
    // (point -6) and 1e300 (point 301) fall outside the plain ranges and take the exponent form.
    const int point = exponent + 1;  // digits before the decimal point
    if (point >= n && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(point - 1);
    }
    return out;
}

double parse_decimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    // The sign is stripped here and applied at the end, so that it also reaches the infinity or
    // zero chosen below when from_chars reports out of range.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // On out of range from_chars leaves value untouched, so it is set here instead.
    if (res.ec == std::errc::result_out_of_range) {
        // Out of range either way: tell overflow from underflow by where the
        // first significant digit stands relative to the decimal point.
        const std::size_t e_pos = text.find_first_of("eE");
        const std::string_view mantissa = text.substr(0, e_pos);
        long exponent = 0;
        if (e_pos != std::string_view::npos) {
            std::string_view exp = text.substr(e_pos + 1);
            const bool exp_negative = !exp.empty() && exp.front() == '-';
            if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) exp.remove_prefix(1);
            for (const char c : exp) {
                // Clamping keeps a very long exponent from overflowing long; any exponent that
                // large is already far out of range.
                exponent = std::min(exponent * 10 + (c - '0'), 100000L);
            }
            if (exp_negative) exponent = -exponent;
        }
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t first = mantissa.find_first_not_of("0.");
        long position = 0;  // digits of the first significant one before the point
        if (first != std::string_view::npos) {
            // Worked numbers: "1e400" has first 0 and point 1, so position 1, and 1 + 400 > 0
            // gives infinity; "0.001e-400" has first 4 and point 1, so position -2, and the sum
            // far below zero gives 0.
            position = first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point - 1);
        }
        value = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

}  // namespace quorvex
