#pragma once
// Reading one record from a Reader: the grammar half of the record readers.
// A record is read from an object (keys matched exactly, unknown keys passed
// over, duplicates and missing required keys refused) or from an array holding
// its fields' values in declared order.

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "result.hpp"
#include "telegram/model/json_reader.hpp"
#include "telegram/model/optional_box.hpp"

namespace quorvex::telegram::json {

struct RecordShape {
    std::string_view expecting;    // "struct RawUser"
    std::string_view length_text;  // "struct RawUser with 4 elements"
    std::span<const std::string_view> keys;
    std::uint32_t required = 0;    // bit i: the object form needs keys[i]
    std::size_t min_array = 0;     // values the array form needs
};

// `read_field(index, depth)` reads the value of field `index` at the reader's position.
template <class ReadField>
bool read_record(Reader& r, int depth, const RecordShape& shape, ReadField&& read_field) {
    const char c = r.peek();
    const std::size_t count = shape.keys.size();
    if (c == '{') {
        if (!r.enter(depth)) return false;
        r.advance();
        std::uint32_t seen = 0;
        std::string scratch;
        if (r.peek() == '}') {
            r.advance();
        } else {
            while (true) {
                std::string_view key;
                if (!r.read_key(scratch, key)) return false;
                std::size_t index = 0;
                for (const std::string_view known : shape.keys) {
                    if (known == key) break;
                    ++index;
                }
                if (index < count) {
                    const std::uint32_t bit = std::uint32_t{1} << index;
                    if (seen & bit) return r.fail(fmt::format("duplicate field `{}`", key));
                    seen |= bit;
                    if (!read_field(index, depth)) return false;
                } else if (!r.skip_value(depth)) {
                    return false;
                }
                const char next = r.peek();
                if (next == ',') {
                    r.advance();
                    continue;
                }
                if (next == '}') {
                    r.advance();
                    break;
                }
                return r.expect('}', "expected `,` or `}`");
            }
        }
        std::size_t index = 0;
        for (const std::string_view known : shape.keys) {
            const std::uint32_t bit = std::uint32_t{1} << index++;
            if ((shape.required & bit) && !(seen & bit))
                return r.fail_at(r.pos() - 1, fmt::format("missing field `{}`", known));  // at the closing brace
        }
        return true;
    }
    if (c == '[') {
        if (!r.enter(depth)) return false;
        r.advance();
        std::size_t index = 0;
        if (r.peek() != ']') {
            while (true) {
                if (index == count) return r.fail("trailing characters");
                if (!read_field(index, depth)) return false;
                ++index;
                const char next = r.peek();
                if (next == ',') {
                    r.advance();
                    continue;
                }
                if (next == ']') break;
                return r.expect(']', "expected `,` or `]`");
            }
        }
        if (index < shape.min_array)
            return r.fail(fmt::format("invalid length {}, expected {}", index, shape.length_text));
        r.advance();
        return true;
    }
    return r.invalid_type(shape.expecting);
}

// Reads a JSON array element by element with `read_element(depth)`.
template <class ReadElement>
bool read_list(Reader& r, int depth, ReadElement&& read_element) {
    if (r.peek() != '[') return r.invalid_type("a sequence");
    if (!r.enter(depth)) return false;
    r.advance();
    if (r.peek() == ']') {
        r.advance();
        return true;
    }
    while (true) {
        if (!read_element(depth)) return false;
        const char next = r.peek();
        if (next == ',') {
            r.advance();
            continue;
        }
        if (next == ']') {
            r.advance();
            return true;
        }
        return r.expect(']', "expected `,` or `]`");
    }
}

// An optional field: null makes it absent, anything else goes to `read`.
template <class T, class Read>
bool read_optional(Reader& r, std::optional<T>& out, Read&& read) {
    if (r.take_null()) {
        out.reset();
        return !r.failed();
    }
    return read(out.emplace());
}

template <class T, class Read>
bool read_optional(Reader& r, OptionalBox<T>& out, Read&& read) {
    if (r.take_null()) {
        out.reset();
        return !r.failed();
    }
    return read(out.emplace());
}

inline bool read_opt_string(Reader& r, std::optional<std::string>& out) {
    return read_optional(r, out, [&](std::string& s) { return r.read_string(s); });
}

inline bool read_opt_i64(Reader& r, std::optional<std::int64_t>& out) {
    return read_optional(r, out, [&](std::int64_t& v) { return r.read_i64(v); });
}

// One whole JSON text: the value, then nothing but white space.
template <class T, class Read>
Result<T> read_document(std::string_view text, Read&& read) {
    Reader r(text);
    T value{};
    if (!read(r, 0, value) || !r.finish()) return r.error();
    return value;
}

}  // namespace quorvex::telegram::json
