#pragma once
// The one bound every JSON reader of the program keeps: the deepest nesting of
// arrays and objects a text may have. Deeper input is refused before it is read.

namespace quorvex {

inline constexpr int max_json_nesting = 128;

}  // namespace quorvex
