#pragma once
// One table per request record: each field's key, kind, text for the agent and
// member. The reader and the input schema are both built from that table, so
// the two can never disagree.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "errors/result.hpp"

namespace quorvex::server {

enum class FieldKind {
    required_signed_id,
    optional_signed_id,
    optional_seq,
    required_text,
    optional_text,
    required_texts,
    optional_flag,
    optional_count32,
    optional_count64,
};

template <class R>
using FieldMember = std::variant<std::int64_t R::*, std::optional<std::int64_t> R::*, std::optional<std::uint64_t> R::*,
                                 std::string R::*, std::optional<std::string> R::*, std::vector<std::string> R::*,
                                 std::optional<bool> R::*, std::optional<std::uint32_t> R::*>;

template <class R>
struct Field {
    std::string_view key;
    FieldKind kind;
    std::string_view description;
    FieldMember<R> member;
};

bool is_required(FieldKind kind);

// Readers of one value by kind; the error texts are the ones a client sees
// after "failed to deserialize parameters: ".
Result<std::int64_t> read_signed_id(const nlohmann::json& value);
Result<std::optional<std::int64_t>> read_optional_signed_id(const nlohmann::json& value);
Result<std::optional<std::uint64_t>> read_optional_unsigned(FieldKind kind, const nlohmann::json& value);
Result<std::string> read_text(const nlohmann::json& value);
Result<std::optional<std::string>> read_optional_text(const nlohmann::json& value);
Result<std::vector<std::string>> read_texts(const nlohmann::json& value);
Result<std::optional<bool>> read_optional_flag(const nlohmann::json& value);
Result<std::optional<std::uint32_t>> read_optional_count32(const nlohmann::json& value);

// The property schema of one field (type, description, default and so on).
nlohmann::json property_schema(FieldKind kind, std::string_view description);

namespace detail {

template <class T>
Result<void> store(T& out, Result<T> read) {
    if (!read) return std::move(read).error();
    out = std::move(*read);
    return ok();
}

inline Result<void> assign(std::int64_t& out, FieldKind, const nlohmann::json& v) {
    return store(out, read_signed_id(v));
}
inline Result<void> assign(std::optional<std::int64_t>& out, FieldKind, const nlohmann::json& v) {
    return store(out, read_optional_signed_id(v));
}
inline Result<void> assign(std::optional<std::uint64_t>& out, FieldKind kind, const nlohmann::json& v) {
    return store(out, read_optional_unsigned(kind, v));
}
inline Result<void> assign(std::string& out, FieldKind, const nlohmann::json& v) { return store(out, read_text(v)); }
inline Result<void> assign(std::optional<std::string>& out, FieldKind, const nlohmann::json& v) {
    return store(out, read_optional_text(v));
}
inline Result<void> assign(std::vector<std::string>& out, FieldKind, const nlohmann::json& v) {
    return store(out, read_texts(v));
}
inline Result<void> assign(std::optional<bool>& out, FieldKind, const nlohmann::json& v) {
    return store(out, read_optional_flag(v));
}
inline Result<void> assign(std::optional<std::uint32_t>& out, FieldKind, const nlohmann::json& v) {
    return store(out, read_optional_count32(v));
}

}  // namespace detail

// Visits the arguments' members in key order (the object is a map sorted by
// byte order), reads those the record knows, and then names the first missing
// required field. Unknown keys are passed over unexamined.
template <class R>
Result<R> read_fields(const nlohmann::json& arguments, std::span<const Field<R>> fields) {
    R record{};
    std::vector<bool> seen(fields.size(), false);
    if (arguments.is_object()) {
        // Not a structured binding: clang before 16 cannot capture one in the lambda below.
        for (const auto& item : arguments.items()) {
            const std::string& key = item.key();
            const nlohmann::json& value = item.value();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                auto r = std::visit([&](auto member) { return detail::assign(record.*member, fields[i].kind, value); },
                                    fields[i].member);
                if (!r) return std::move(r).error();
                // A null optional stays empty, which is what "unset" means too.
                seen[i] = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (is_required(fields[i].kind) && !seen[i]) return Error(fmt::format("missing field `{}`", fields[i].key));
    return record;
}

// The record's schema before publication: "type", "properties", "required".
template <class R>
nlohmann::json fields_schema(std::span<const Field<R>> fields) {
    nlohmann::json schema = {{"type", "object"}};
    for (const auto& field : fields) {
        schema["properties"][std::string(field.key)] = property_schema(field.kind, field.description);
        if (is_required(field.kind)) schema["required"].push_back(field.key);
    }
    return schema;
}

}  // namespace quorvex::server
