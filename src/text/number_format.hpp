#pragma once
// Floating-point numbers as messages show them: the shortest digits that read
// back to the same double, with ".0" on whole numbers written out in full and
// an exponent for very large or small ones (1.5, 1e-7, -1.0, 100.0, 1e300).

#include <string>
#include <string_view>

namespace quorvex {

// Non-finite values print as null, as the JSON writer would.
std::string format_double(double value);

// The double nearest to a decimal number already known to match the grammar
// [+-]digits[.digits][(e|E)[+-]digits] (a digit before or after the point is
// enough). Too large gives an infinity, too small a zero, each with its sign.
// Independent of the C locale.
double parse_decimal(std::string_view text);

}  // namespace quorvex
