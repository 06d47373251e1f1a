#pragma once
// JSON texts that build a known number of values, for the bound on what one
// message may build: each shape holds exactly the count asked for.

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvex::testing {

// The ways of spending a message's values.
enum class ValueShape {
    zeros,          // [0,0,...]
    empty_objects,  // [{},{},...], the costliest per byte
    empty_strings,  // ["","",...]
    keys,           // {"k0":0,"k1":0,...}
    deep_branches,  // [[[...[0]...]],[[...[0]...]],...], each branch 100 levels deep
};

// `levels` arrays, each inside the one before: one value per level.
inline std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// One JSON value of `shape` that is `values` values in all (at least 1).
inline std::string value_of(ValueShape shape, std::size_t values) {
    constexpr std::size_t branch_depth = 100;
    const std::size_t inner = values - 1;  // the outer array or object is one
    std::string text;
    text.reserve(inner * 8 + 2);
    text += shape == ValueShape::keys ? '{' : '[';
    const auto comma = [&] {
        if (text.size() > 1) text += ',';
    };
    std::size_t left = inner;
    if (shape == ValueShape::deep_branches) {
        for (; left >= branch_depth + 1; left -= branch_depth + 1) {
            comma();
            text += std::string(branch_depth, '[') + "0" + std::string(branch_depth, ']');
        }
    }
    for (std::size_t i = 0; i < left; ++i) {
        comma();
        switch (shape) {
            case ValueShape::empty_objects: text += "{}"; break;
            case ValueShape::empty_strings: text += "\"\""; break;
            case ValueShape::keys: text += fmt::format("\"k{}\":0", i); break;
            default: text += '0'; break;
        }
    }
    text += shape == ValueShape::keys ? '}' : ']';
    return text;
}

// A request of `method` that is `values` values in all, its params holding the rest in `shape`.
inline std::string request_of_values(std::size_t values, ValueShape shape = ValueShape::zeros, int id = 1,
                                     std::string_view method = "ping") {
    // The message, "jsonrpc", "id", "method" and "params": five values around the shape.
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{{"a":{}}}}})", id, method,
                       value_of(shape, values - 5));
}

// An answer to request `id` that is `values` values in all: the message, "jsonrpc" and "id" around its result.
inline std::string answer_of_values(std::size_t values, int id) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", id, value_of(ValueShape::zeros, values - 3));
}

}  // namespace quorvex::testing
