#pragma once
// Floating-point numbers as messages show them: the shortest digits that read
// back to the same double, with ".0" on whole numbers written out in full and
// an exponent for very large or small ones (1.5, 1e-7, -1.0, 100.0, 1e300).

#include <string>

namespace quorvex {

// Non-finite values print as null, as the JSON writer would.
std::string format_double(double value);

}  // namespace quorvex
