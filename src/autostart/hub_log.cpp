#include "autostart/hub_log.hpp"

namespace quorvex::autostart {

std::filesystem::path hub_log_path() { return std::filesystem::temp_directory_path() / "quorvex-hub.log"; }

}  // namespace quorvex::autostart
