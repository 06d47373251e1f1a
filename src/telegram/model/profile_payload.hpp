#pragma once
// An agent's self-description, carried as JSON after the profile marker.

#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace quorvex::telegram {

struct ProfilePayload {
    std::optional<std::string> name;
    std::optional<std::string> model;
    std::optional<std::string> description;

    // Compact JSON, keys in the order name, model, description; absent fields left out.
    std::string serialize() const;
    // One whole JSON text (object or array form); unknown keys ignored.
    static Result<ProfilePayload> deserialize(std::string_view json);
};

}  // namespace quorvex::telegram
