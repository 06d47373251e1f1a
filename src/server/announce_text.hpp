#pragma once
// The announcement message: a visible line for people and the profile line
// that every hub reading the chat records.

#include <optional>
#include <string>

#include "errors/result.hpp"
#include "telegram/model/raw_records.hpp"

namespace quorvex::server {

struct AnnounceSources {
    // From the request; an empty text is present and wins.
    std::optional<std::string> name, model, description;
    // From the agent's configuration.
    std::optional<std::string> display_name, configured_model, configured_description;
};

// "🤖 {name} joined the chat[ — model][ — description]", a line feed and the
// profile line. Refused when the profile line alone could not be sent whole in
// one message, since the hub would then never read the profile.
Result<std::string> announcement_text(const AnnounceSources& sources, const telegram::RawUser& me);

}  // namespace quorvex::server
