#pragma once
// Where a hub started in the background writes its output.

#include <filesystem>

#include "platform/files.hpp"

namespace quorvex::autostart {

// "hub.log" in the configuration directory (created when missing, each new directory
// readable by the owner alone), else "quorvex-hub.log" in the temporary directory.
std::filesystem::path hub_log_path();

// How the log at `log` must be opened: the fallback in the shared temporary directory
// has a name anyone can predict, so it is trusted only as a plain file of our own.
platform::LogPlace hub_log_place(const std::filesystem::path& log);

}  // namespace quorvex::autostart
