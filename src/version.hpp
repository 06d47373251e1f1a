#pragma once
// The program's name and version, as --version, the status line, the server's
// information for MCP clients and the doctor show them, and as the hub probe and
// the bridge compare them. The version is the build's project version.

#include <string_view>

namespace quorvex {

inline constexpr std::string_view PROGRAM_NAME = "quorvex";
inline constexpr std::string_view PROGRAM_VERSION = QUORVEX_VERSION;

}  // namespace quorvex
