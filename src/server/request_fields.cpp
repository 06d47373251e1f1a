/*
 * Reads single JSON values into the types request records hold, and writes the property schema for
 * each field kind; both serve the table-driven reader and schema. Type mismatches and out-of-range
 * numbers become errors that describe the value found, through the unexpected helpers. read_count,
 * read_optional_text and read_optional_flag read null as an absent value.
 */
#include "server/request_fields.hpp"

#include <limits>

#include <fmt/format.h>

#include "flexible_id/flexible_id.hpp"
#include "text/number_format.hpp"
#include "text/unexpected.hpp"

namespace quorvex::server {

namespace {

using nlohmann::json;

// How a value that does not fit is named in "invalid type: {}, expected {}".
std::string describe(const json& value) {
    // Both integer types print as integers, but each is read with its own signedness, so large
    // values print exactly; for example, 2^64-1 fits only uint64.
    switch (value.type()) {
        case json::value_t::null: return std::string(unexpected::NULL_VALUE);
        case json::value_t::boolean: return unexpected::boolean(value.get<bool>());
        case json::value_t::number_integer: return unexpected::integer(std::to_string(value.get<std::int64_t>()));
        case json::value_t::number_unsigned: return unexpected::integer(std::to_string(value.get<std::uint64_t>()));
        case json::value_t::number_float: return unexpected::floating(format_double(value.get<double>()));
        case json::value_t::string: return unexpected::string(value.get_ref<const std::string&>());
        case json::value_t::array: return std::string(unexpected::SEQUENCE);
        case json::value_t::object: return std::string(unexpected::MAP);
        // Only the binary and discarded types reach the default.
        default: return "value";
    }
}

Error invalid_type(const json& value, std::string_view expected) {
    return Error(unexpected::invalid_type(describe(value), expected));
}

Error invalid_value(const json& value, std::string_view expected) {
    return Error(unexpected::invalid_value(describe(value), expected));
}

// A JSON integer within [0, max]; floats and strings are refused by type.
Result<std::optional<std::uint64_t>> read_count(const json& value, std::uint64_t max, std::string_view expected) {
    if (value.is_null()) return std::optional<std::uint64_t>{};
    if (!value.is_number_integer()) return invalid_type(value, expected);
    // A value built in the program may hold a non-negative number as signed.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return invalid_value(value, expected);
    // At this point the value is known to be non-negative, so reading it as unsigned is exact.
    const auto n = value.get<std::uint64_t>();
    // For example, 5000000000 against a max of 2^32-1 fails as an invalid value, not as an invalid
    // type.
    if (n > max) return invalid_value(value, expected);
    return std::optional<std::uint64_t>{n};
}

}  // namespace

// Only these three kinds are required; every other kind may be missing from the arguments.
bool is_required(FieldKind kind) {
    return kind == FieldKind::required_signed_id || kind == FieldKind::required_text ||
           kind == FieldKind::required_texts;
}

Result<std::int64_t> read_signed_id(const json& value) { return flexible_id::deserialize_flexible_i64(value); }

Result<std::optional<std::int64_t>> read_optional_signed_id(const json& value) {
    return flexible_id::deserialize_opt_flexible_i64(value);
}

// optional_seq accepts whatever the flexible reader accepts. Every other kind read here goes
// through read_count with the whole uint64 range and the name "u64".
Result<std::optional<std::uint64_t>> read_optional_unsigned(FieldKind kind, const json& value) {
    if (kind == FieldKind::optional_seq) return flexible_id::deserialize_opt_flexible_u64(value);
    return read_count(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::string> read_text(const json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    auto text = read_text(value);
    if (!text) return std::move(text).error();
    return std::optional<std::string>{std::move(*text)};
}

Result<std::vector<std::string>> read_texts(const json& value) {
    // A non-array is refused as a whole. One non-string element fails the whole list with that
    // element's error, so no partial list is returned.
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        auto text = read_text(element);
        if (!text) return std::move(text).error();
        texts.push_back(std::move(*text));
    }
    return texts;
}

Result<std::optional<bool>> read_optional_flag(const json& value) {
    if (value.is_null()) return std::optional<bool>{};
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return std::optional<bool>{value.get<bool>()};
}

Result<std::optional<std::uint32_t>> read_optional_count32(const json& value) {
    auto count = read_count(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!count) return std::move(count).error();
    // Null reads as empty. Any other value is already within uint32 range, so the cast loses
    // nothing.
    if (!*count) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**count)};
}

json property_schema(FieldKind kind, std::string_view description) {
    json schema;
    switch (kind) {
        case FieldKind::required_signed_id:
        // Both id kinds share one schema; whether the field is required is recorded in the
        // object's "required" list, not here.
        case FieldKind::optional_signed_id: schema = flexible_id::i64_schema(); break;
        case FieldKind::optional_seq: schema = flexible_id::u64_schema(); break;
        case FieldKind::required_text: schema = {{"type", "string"}}; break;
        case FieldKind::optional_text: schema = {{"type", {"string", "null"}}}; break;
        case FieldKind::required_texts: schema = {{"type", "array"}, {"items", {{"type", "string"}}}}; break;
        case FieldKind::optional_flag: schema = {{"type", {"boolean", "null"}}}; break;
        case FieldKind::optional_count32:
            // The format name and the minimum of 0 describe the same range that read_count
            // enforces.
            schema = {{"type", {"integer", "null"}}, {"format", "uint32"}, {"minimum", 0}};
            break;
        case FieldKind::optional_count64:
            schema = {{"type", {"integer", "null"}}, {"format", "uint64"}, {"minimum", 0}};
            break;
    }
    // Set after the switch, so the schema of every kind, the flexible ones included, carries the
    // field's text.
    schema["description"] = description;
    // Only the two flexible optional kinds publish an explicit default of null.
    if (kind == FieldKind::optional_signed_id || kind == FieldKind::optional_seq) schema["default"] = nullptr;
    return schema;
}

}  // namespace quorvex::server
