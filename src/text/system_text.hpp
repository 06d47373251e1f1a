#pragma once
// How the system's own values read in messages: a path as shown to people, and
// an errno value as an error. Every layer reports these, so they sit at the top.

#include <filesystem>
#include <string>

#include "errors/error.hpp"

namespace quorvex {

// A path as messages show it: as given, bytes that are not UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// The system's text for an errno value, as "No such file or directory (os error 2)".
Error os_error(int code);

}  // namespace quorvex
