#include "text/unsigned_decimal.hpp"

#include <limits>

namespace quorvex {

Result<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return Error{"cannot parse integer from empty string"};
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return Error{"invalid digit found in string"};
    }
    // Digits are taken left to right; whichever fault comes first is the one reported.
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Error{"invalid digit found in string"};
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return Error{"number too large to fit in target type"};
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quorvex
