#pragma once
// The published input schemas of the tools (JSON Schema 2020-12).

#include <memory>

#include <nlohmann/json.hpp>

#include "server/request_tables.hpp"

namespace quorvex::server {

inline constexpr const char* JSON_SCHEMA_DIALECT = "https://json-schema.org/draft/2020-12/schema";

// The record's schema with "$schema" added; no title, no root description.
nlohmann::json publish_schema(nlohmann::json schema);

// The published schema of request record R. Built once for the process,
// because the catalogue asking for it is rebuilt on every request; immutable
// and shared.
template <class R>
const std::shared_ptr<const nlohmann::json>& input_schema_for() {
    static const auto schema = std::make_shared<const nlohmann::json>(publish_schema(fields_schema(fields_of<R>())));
    return schema;
}

// {"properties":{},"type":"object"}, for the tools without arguments.
const nlohmann::json& empty_object_schema();

}  // namespace quorvex::server
