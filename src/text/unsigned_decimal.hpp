#pragma once
// The one reader of unsigned decimal numbers: command-line values, environment
// settings, path segments and the hub's status line all take the same digits.

#include <cstdint>
#include <string_view>

#include "errors/result.hpp"

namespace quorvex {

// One or more ASCII digits with at most one leading '+', at most 18446744073709551615.
// Causes: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<std::uint64_t> parse_u64(std::string_view text);

}  // namespace quorvex
