/*
 * Turns paths into valid UTF-8 for messages, and errno codes into an Error carrying both the
 * system's text and the number.
 */
#include "text/system_text.hpp"

#include <cstring>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace quorvex {

std::string display(const std::filesystem::path& path) { return unicode::to_valid_utf8(path.native()); }

Error os_error(int code) { return Error{fmt::format("{} (os error {})", std::strerror(code), code)}; }

}  // namespace quorvex
