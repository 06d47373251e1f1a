#include "config/configured_agent.hpp"

#include <fmt/format.h>

#include "config/paths.hpp"

#include "text/shown_value.hpp"
#include "text/unicode.hpp"

namespace quorvex {

namespace {

// Full Unicode lower-casing maps ASCII text exactly as ASCII rules do; for such a name (all
// configured names are) the bridge then never sets up the Unicode case tables and locale,
// a megabyte of its resident memory and part of its start.
std::string lowercase_name(const std::string& agent) {
    return unicode::is_ascii(agent) ? unicode::ascii_lowercase(agent) : unicode::full_lowercase(agent);
}

}  // namespace

Result<void> check_agent_name(const Config& config, const std::string& agent,
                              const std::optional<std::filesystem::path>& config_path) {
    const std::string lowered = lowercase_name(agent);
    for (const auto& configured : config.agents)
        if (configured.name.str() == lowered) return ok();
    return Error{fmt::format("no agent named {} is configured. Available: [{}]. Add it to {}.", shown_value(agent),
                             config.agent_names(), describe_config_source(config_path))};
}

}  // namespace quorvex
