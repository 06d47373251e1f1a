// Where the configuration directory and the configuration file are looked for.
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "config/environment.hpp"
#include "config/paths.hpp"
#include "text/system_text.hpp"
#include "version.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// Base directories are taken as they are, whatever bytes they hold.
std::optional<fs::path> raw_env(const char* name) {
    // The value is used as given, without any conversion through config::env.
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return fs::path(value);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as "not a directory" instead of
    // throwing.
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<fs::path> config_dir_candidates() {
    std::vector<fs::path> out;
    // Drops repeats, so APPDATA and XDG_CONFIG_HOME pointing to the same place give one candidate.
    auto offer = [&](fs::path p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    };
    // The order is APPDATA, then XDG_CONFIG_HOME, then HOME/.config; USERPROFILE stands in only
    // when HOME is unset.
    if (auto appdata = raw_env("APPDATA")) offer(*appdata / PROGRAM_NAME);
    if (auto xdg = raw_env("XDG_CONFIG_HOME")) offer(*xdg / PROGRAM_NAME);
    auto home = raw_env("HOME");
    if (!home) home = raw_env("USERPROFILE");
    if (home) offer(*home / ".config" / PROGRAM_NAME);
    return out;
}

std::optional<fs::path> config_dir() {
    const auto candidates = config_dir_candidates();
    if (candidates.empty()) return std::nullopt;
    for (const auto& c : candidates)
        if (is_dir(c)) return c;
    // Falling back to a candidate that does not exist still gives default_config_file a place to
    // create the file.
    return candidates.front();
}

std::vector<fs::path> config_file_candidates() {
    std::vector<fs::path> out;
    // Each directory candidate comes first, then two relative names resolved against the working
    // directory.
    for (const auto& dir : config_dir_candidates()) out.push_back(dir / config::CONFIG_FILE_NAME);
    out.emplace_back("telegram-agents.toml");
    out.emplace_back(config::CONFIG_FILE_NAME);
    return out;
}

namespace config {

fs::path default_config_file() {
    if (auto dir = config_dir()) return *dir / CONFIG_FILE_NAME;
    // With no directory candidate at all, the file name alone is returned, relative to the working
    // directory.
    return fs::path(CONFIG_FILE_NAME);
}

std::optional<fs::path> first_existing_candidate() {
    for (auto& candidate : config_file_candidates())
        if (is_file(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace config

std::optional<fs::path> resolve_config_path(const std::optional<fs::path>& explicit_path) {
    // Precedence is the explicit path, then TELEGRAM_AGENTS_FILE (returned without checking that
    // it exists), then the token variables, then a search.
    if (explicit_path) return explicit_path;
    if (auto file = config::env::get("TELEGRAM_AGENTS_FILE")) return fs::path(*file);
    // Only number 1 is tested, matching numbered_agents, which stops at the first missing number.
    if (config::env::present("TELEGRAM_AGENT_1_TOKEN") || config::env::present("TELEGRAM_BOT_TOKEN"))
        return std::nullopt;
    return config::first_existing_candidate();
}

// Follows resolve_config_path step for step, so the two must change together or the report will
// name a source that load_config does not use.
std::string describe_config_source(const std::optional<fs::path>& explicit_path) {
    if (explicit_path) return fmt::format("config file {}", display(*explicit_path));
    if (auto file = config::env::get("TELEGRAM_AGENTS_FILE")) return fmt::format("config file {}", *file);
    if (config::env::present("TELEGRAM_AGENT_1_TOKEN")) return "TELEGRAM_AGENT_<N>_* environment variables";
    if (config::env::present("TELEGRAM_BOT_TOKEN")) return "TELEGRAM_BOT_TOKEN";
    if (auto found = config::first_existing_candidate()) return fmt::format("config file {}", display(*found));
    return "nothing found";
}

}  // namespace quorvex
