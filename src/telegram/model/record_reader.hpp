#pragma once
// Reading one record from a Reader: the grammar half of the record readers.
// A record is read from an object (keys matched exactly, unknown keys passed
// over, duplicates and missing required keys refused) or from an array holding
// its fields' values in declared order. Each record names its fields once, in
// a table (RecordShape) that everything else about the record is derived from.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "errors/result.hpp"
#include "telegram/model/json_reader.hpp"
#include "telegram/model/optional_box.hpp"

namespace quorvex::telegram::json {

// How a record takes a field's absence.
enum class Presence {
    required,   // the object form must hold the key
    optional,   // the object form may leave the key out; the array form holds a slot for it
    defaulted,  // either form may leave it out, the array form only at its end
};

// One named field of record R: its key, how it may be absent, and the reader
// that puts its value in place (see `read_member`).
template <class R>
struct RecordField {
    std::string_view key;
    Presence presence;
    bool (*read)(Reader& r, int depth, R& out);
};

// One record's table of fields in declared order (the array form's order), with
// what the reader needs from it worked out once.
template <class R>
class RecordShape {
public:
    // The keys seen so far are one 32-bit word: ample for the few fields a record
    // keeps, and no allocation per record read.
    static constexpr std::size_t MAX_FIELDS = 32;

    template <std::size_t N>
    constexpr RecordShape(std::string_view expecting, const RecordField<R> (&fields)[N])
        : expecting_(expecting), fields_(fields) {
        static_assert(N <= MAX_FIELDS, "more fields than the seen-keys word holds");
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].presence == Presence::required) required_ |= std::uint32_t{1} << i;
            if (fields[i].presence != Presence::defaulted) min_array_ = i + 1;
        }
    }

    constexpr std::string_view expecting() const { return expecting_; }  // "struct RawUser"
    constexpr std::span<const RecordField<R>> fields() const { return fields_; }
    constexpr bool required(std::size_t index) const { return (required_ >> index) & 1; }
    constexpr std::size_t min_array() const { return min_array_; }  // values the array form needs
    // "struct RawUser with 4 elements"
    std::string length_text() const {
        return fmt::format("{} with {} element{}", expecting_, fields_.size(), fields_.size() == 1 ? "" : "s");
    }

private:
    std::string_view expecting_;
    std::span<const RecordField<R>> fields_;
    std::uint32_t required_ = 0;
    std::size_t min_array_ = 0;
};

// Calls the reader of field `index`. The table is known at compile time, so each
// call is a direct one the compiler can inline, as a hand-written switch would be.
template <const auto& Shape, class R, std::size_t... I>
bool read_field(std::size_t index, Reader& r, int depth, R& out, std::index_sequence<I...>) {
    bool read = false;
    (void)((index == I && ((read = Shape.fields()[I].read(r, depth, out)), true)) || ...);
    return read;
}

// Reads record R by the table `Shape`, a RecordShape<R> of static storage.
template <const auto& Shape, class R>
bool read_record(Reader& r, int depth, R& out) {
    constexpr auto& shape = Shape;
    constexpr std::span<const RecordField<R>> fields = shape.fields();
    constexpr std::size_t count = fields.size();
    constexpr auto indices = std::make_index_sequence<count>{};
    const char c = r.peek();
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
                for (const RecordField<R>& known : fields) {
                    if (known.key == key) break;
                    ++index;
                }
                if (index < count) {
                    const std::uint32_t bit = std::uint32_t{1} << index;
                    if (seen & bit) return r.fail(fmt::format("duplicate field `{}`", key));
                    seen |= bit;
                    if (!read_field<Shape>(index, r, depth, out, indices)) return false;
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
        for (std::size_t index = 0; index < count; ++index) {
            if (shape.required(index) && !((seen >> index) & 1))  // at the closing brace
                return r.fail_at(r.pos() - 1, fmt::format("missing field `{}`", fields[index].key));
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
                if (!read_field<Shape>(index, r, depth, out, indices)) return false;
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
        if (index < shape.min_array())
            return r.fail(fmt::format("invalid length {}, expected {}", index, shape.length_text()));
        r.advance();
        return true;
    }
    return r.invalid_type(shape.expecting());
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

// One field's value by the member's type; a nested record goes to the
// `read_value` overload of its type.
inline bool read_field_value(Reader& r, int, std::int64_t& out) { return r.read_i64(out); }
inline bool read_field_value(Reader& r, int, std::uint64_t& out) { return r.read_u64(out); }
inline bool read_field_value(Reader& r, int, bool& out) { return r.read_bool(out); }
inline bool read_field_value(Reader& r, int, std::string& out) { return r.read_string(out); }

template <class T>
bool read_field_value(Reader& r, int depth, T& out) {
    return read_value(r, depth, out);
}

template <class T>
bool read_field_value(Reader& r, int depth, std::optional<T>& out) {
    return read_optional(r, out, [&](T& v) { return read_field_value(r, depth, v); });
}

template <class T>
bool read_field_value(Reader& r, int depth, OptionalBox<T>& out) {
    return read_optional(r, out, [&](T& v) { return read_field_value(r, depth, v); });
}

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
};

// A field's reader that puts the value in `Member`: `read_member<&RawUser::id>`.
template <auto Member>
bool read_member(Reader& r, int depth, typename MemberOf<decltype(Member)>::Record& out) {
    return read_field_value(r, depth, out.*Member);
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
