#include "config/environment.hpp"

#include <cstdlib>

#include "unicode.hpp"

namespace quorvex::config::env {

bool present(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

std::optional<std::string> get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !unicode::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace quorvex::config::env
