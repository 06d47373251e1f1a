#pragma once
// Where a hub started in the background writes its output.

#include <filesystem>

namespace quorvex::autostart {

// "hub.log" in the configuration directory (created when missing), else
// "quorvex-hub.log" in the temporary directory.
std::filesystem::path hub_log_path();

}  // namespace quorvex::autostart
