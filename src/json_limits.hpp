#pragma once
// The bounds every JSON reader of the program keeps. Input past them is refused
// as soon as the reader reaches the point where it passes them.

#include <cstddef>

namespace quorvex {

// The deepest nesting of arrays and objects a text may have.
inline constexpr int max_json_nesting = 128;

// The most values (every scalar, array and object, at any depth) one MCP message
// may build. A built value costs up to about a hundred bytes however few bytes
// of text it took (`{}` is two), so this keeps what one message builds near
// 10 MB rather than dozens of times its text. A full batch of ordinary tool
// calls builds some ten thousand; one long string is one value, whatever its size.
inline constexpr std::size_t max_json_values = 100'000;

}  // namespace quorvex
