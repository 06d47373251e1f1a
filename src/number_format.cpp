/*
 * Formats a double from to_chars' shortest scientific digits, laid out plainly or with an exponent
 * depending on where the decimal point falls.
 */
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvex {

std::string format_double(double value) {
    if (!std::isfinite(value)) return "null";

    // The shortest round-trip digits come from to_chars; the layout is ours.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    std::size_t i = 0;
    // The sign is copied first, so the digit and exponent work below sees only the magnitude;
    // negative zero prints as "-0.0".
    if (sci[i] == '-') {
        out.push_back('-');
        ++i;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t j = i; j < e_pos; ++j)
        if (sci[j] != '.') digits.push_back(sci[j]);
    // to_chars writes a signed exponent such as "+02" or "-07", which atoi reads either way.
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    const int n = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // Zeros pad whole numbers: "1e+02" gives digits "1" and point 3, so "100.0".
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

}  // namespace quorvex
