/*
 * Adds the published dialect to a record's schema, and keeps one shared schema for the tools
 * without arguments.
 */
#include "server/schemas.hpp"

namespace quorvex::server {

nlohmann::json publish_schema(nlohmann::json schema) {
    schema["$schema"] = JSON_SCHEMA_DIALECT;
    return schema;
}

const nlohmann::json& empty_object_schema() {
    static const nlohmann::json schema = {{"type", "object"}, {"properties", nlohmann::json::object()}};
    return schema;
}

}  // namespace quorvex::server
