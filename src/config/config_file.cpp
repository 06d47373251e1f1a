/*
 * Reads the configuration file as text, capped at a megabyte and required to be UTF-8, and turns
 * that text into a Config. Both readers, by path and by an already open handle, share one check
 * and one error wording. parse_config_text builds AgentConfig entries from the records of
 * read_file_config, normalising each name with AgentId::parse. read_config_file chains reading and
 * parsing.
 */
#include "config/config_file.hpp"

#include <cstddef>
#include <optional>

#include <fmt/format.h>

#include "third_party/toml.hpp"

#include "config/file_records.hpp"
#include "platform/files.hpp"
#include "text/system_text.hpp"
#include "text/unicode.hpp"

namespace quorvex::config {

namespace {

// A hand-written list of agents is a few kilobytes. A megabyte is far beyond any real one,
// yet refuses a wrong path (a log, an image, a device) before the whole of it is held.
constexpr std::size_t MAX_CONFIG_BYTES = std::size_t{1} << 20;

// Both a failed read and text that is not UTF-8 get the same "reading config file" wrapper, so
// callers see one wording for either.
Result<std::string> checked_text(Result<std::string, platform::ReadFailure> read, const std::filesystem::path& path) {
    std::optional<Error> failure;
    if (!read)
        failure = read.error().error();
    else if (!unicode::is_valid_utf8(*read))
        failure = Error{"stream did not contain valid UTF-8"};
    if (failure) return std::move(*failure).wrap(fmt::format("reading config file {}", display(path)));
    return std::move(*read);
}

}  // namespace

Result<std::string> read_config_text(const std::filesystem::path& path) {
    return checked_text(platform::read_regular_file(path, MAX_CONFIG_BYTES), path);
}

Result<std::string> read_config_text(const platform::FileHandle& file, const std::filesystem::path& path) {
    return checked_text(platform::read_regular_file(file, MAX_CONFIG_BYTES), path);
}

Result<Config> parse_config_text(std::string_view text, const std::filesystem::path& path) {
    auto records = read_file_config(text);
    if (!records) return std::move(records).error().wrap(fmt::format("parsing config file {}", display(path)));

    Config config;
    for (auto& entry : records->agents) {
        auto name = AgentId::parse(entry.name);
        if (!name) return std::move(name).error().wrap(fmt::format("in config file {}", display(path)));
        // display_name starts as the normalised name, so an entry named "Ops" is shown as "ops".
        std::string display_name = name->str();
        config.agents.push_back(AgentConfig{std::move(*name), std::move(entry.token), std::move(display_name),
                                            std::move(entry.model), std::move(entry.description)});
    }
    if (records->server.primary) {
        auto primary = AgentId::parse(*records->server.primary);
        // Unlike an agent name, a primary that fails to parse is returned without the file named.
        if (!primary) return std::move(primary).error();
        config.primary = std::move(*primary);
    }
    config.http_addr = std::move(records->server.http_addr);
    config.idle_shutdown_secs = records->server.idle_shutdown_secs;
    return config;
}

}  // namespace quorvex::config

namespace quorvex {

Result<Config> read_config_file(const std::filesystem::path& path) {
    auto text = config::read_config_text(path);
    if (!text) return std::move(text).error();
    return config::parse_config_text(*text, path);
}

}  // namespace quorvex
