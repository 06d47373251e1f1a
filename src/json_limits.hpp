#pragma once
// The bounds every JSON reader of the program keeps, and the longest message
// any side writes. Input past them is refused as soon as the reader reaches
// the point where it passes them.

#include <cstddef>

namespace quorvex {

// The deepest nesting of arrays and objects a text may have.
inline constexpr int MAX_JSON_NESTING = 128;

// The most values (every scalar, array and object, at any depth) one MCP message
// may build. A built value costs up to about a hundred bytes however few bytes
// of text it took (`{}` is two), so this keeps what one message builds near
// 10 MB rather than dozens of times its text. A full batch of ordinary tool
// calls builds some ten thousand; one long string is one value, whatever its size.
inline constexpr std::size_t MAX_JSON_VALUES = 100'000;

// The longest text of one MCP message, on every path it takes: a line of
// standard input or output, an HTTP answer's body, the data of an event. Both
// sides keep it: the tool server builds no answer past it (it refuses with what
// to ask for instead) and the bridge reads every answer within it. 16 MiB holds
// about a thousand long messages of a conversation with their raw records,
// far more than an agent reads at once.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

}  // namespace quorvex
