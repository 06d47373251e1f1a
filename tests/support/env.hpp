#pragma once
// Sets or unsets environment variables for one test and restores them after.
// Each test runs in a process of its own under CTest, so this never races.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::testing {

class ScopedEnv {
public:
    using Setting = std::pair<std::string, std::optional<std::string>>;

    explicit ScopedEnv(std::vector<Setting> settings) {
        for (auto& [name, value] : settings) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            apply(name, value);
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Every variable the configuration reads, unset, so a test starts clean.
    static std::vector<Setting> clean_config_environment() {
        std::vector<Setting> out;
        for (const char* name :
             {"TELEGRAM_BOT_TOKEN", "TELEGRAM_AGENT_NAME", "TELEGRAM_AGENT_MODEL", "TELEGRAM_AGENT_DESCRIPTION",
              "TELEGRAM_AGENTS_FILE", "TELEGRAM_PRIMARY_AGENT", "TELEGRAM_MCP_HTTP_ADDR", "TELEGRAM_IDLE_SHUTDOWN_SECS",
              "APPDATA", "XDG_CONFIG_HOME", "HOME", "USERPROFILE"})
            out.emplace_back(name, std::nullopt);
        for (int n = 1; n <= 12; ++n)
            for (const char* suffix : {"_TOKEN", "_NAME", "_MODEL", "_DESCRIPTION"})
                out.emplace_back("TELEGRAM_AGENT_" + std::to_string(n) + suffix, std::nullopt);
        return out;
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<Setting> saved_;
};

}  // namespace quorvex::testing
