#pragma once
// Readers of 64-bit ids given as JSON integers, whole floating-point numbers or
// numeric strings, and the input schemas that describe that form. Each error
// is the bare text (no position, no key name).

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "errors/result.hpp"

namespace quorvex::flexible_id {

// The signed rules: saturating integers and whole floats, trimmed numeric strings.
Result<std::int64_t> flexible_i64_from_value(const nlohmann::json& value);
// A required signed id: null is not special.
Result<std::int64_t> deserialize_flexible_i64(const nlohmann::json& value);
// An optional signed id: null gives none.
Result<std::optional<std::int64_t>> deserialize_opt_flexible_i64(const nlohmann::json& value);
// An optional unsigned id (a seq handle): null gives none.
Result<std::optional<std::uint64_t>> deserialize_opt_flexible_u64(const nlohmann::json& value);

// {"description": ..., "type": ["integer", "string"]}
nlohmann::json i64_schema();
// {"description": ..., "minimum": 0, "type": ["integer", "string"]}
nlohmann::json u64_schema();

}  // namespace quorvex::flexible_id
