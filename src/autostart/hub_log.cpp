#include "autostart/hub_log.hpp"

#include "config/paths.hpp"

namespace quorvex::autostart {

namespace {

constexpr std::string_view LOG_NAME = "hub.log";
constexpr std::string_view FALLBACK_LOG_NAME = "quorvex-hub.log";

std::filesystem::path fallback_log_path() { return platform::temp_directory() / FALLBACK_LOG_NAME; }

}  // namespace

std::filesystem::path hub_log_path() {
    if (const auto dir = config_dir()) {
        // A directory that cannot be made shows later, when the log is opened.
        (void)platform::create_private_directories(*dir);
        return *dir / LOG_NAME;
    }
    return fallback_log_path();
}

platform::LogPlace hub_log_place(const std::filesystem::path& log) {
    return log == fallback_log_path() ? platform::LogPlace::shared_directory : platform::LogPlace::own_directory;
}

}  // namespace quorvex::autostart
