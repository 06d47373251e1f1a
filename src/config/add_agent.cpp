#include "config/add_agent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/config_file.hpp"
#include "config/environment.hpp"
#include "config/paths.hpp"
#include "config/token_characters.hpp"
#include "config/toml_string.hpp"
#include "platform/fd_io.hpp"
#include "platform/files.hpp"
#include "text/quote.hpp"
#include "text/shown_value.hpp"
#include "text/system_text.hpp"
#include "text/unicode.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// Another add-agent holds the file for milliseconds; a lock held this long is someone
// else's, and the user is told so rather than kept waiting.
constexpr std::chrono::milliseconds LOCK_PATIENCE{5000};

// Up to seven characters of a token already in the file, and never all of a short one.
std::string_view token_start(std::string_view token) {
    const std::size_t count = unicode::count_code_points(token);
    const std::size_t shown = std::min<std::size_t>(7, count > 0 ? count - 1 : 0);
    return token.substr(0, unicode::prefix_bytes(token, shown));
}

bool looks_like_token(std::string_view token) {
    const auto colon = token.find(':');
    return colon != std::string_view::npos && colon > 0;
}

fs::path choose_target(const std::optional<fs::path>& config_path) {
    if (config_path) return *config_path;
    if (auto file = config::env::get("TELEGRAM_AGENTS_FILE")) return fs::path(*file);
    if (auto found = config::first_existing_candidate()) return *found;
    return config::default_config_file();
}

Result<void> refuse_duplicates(const Config& config, const AgentId& name, std::string_view token,
                               const fs::path& target) {
    for (const auto& agent : config.agents)
        if (agent.name == name)
            return Error{fmt::format(
                "agent \"{}\" is already in {} (token starting {}...). Remove it there first, or pick a different "
                "name.",
                name.str(), display(target), token_start(agent.token))};
    for (const auto& agent : config.agents)
        if (agent.token == token)
            return Error{fmt::format(
                "that token is already used by agent {} in {}. Telegram allows only one poller per token \u2014 "
                "create a separate bot per agent via @BotFather instead of reusing this one.",
                shown_value(agent.name.str()), display(target))};
    return ok();
}

Result<void> append(const fs::path& target, std::string_view block) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno).wrap(fmt::format("opening {}", display(target)));
    if (const int code = write_all(fd, block); code != 0) {
        ::close(fd);
        return os_error(code).wrap(fmt::format("writing to {}", display(target)));
    }
    if (::close(fd) != 0) return os_error(errno).wrap(fmt::format("writing to {}", display(target)));
    return ok();
}

Error no_longer_parses(Error cause, const fs::path& target) {
    return std::move(cause).wrap(
        fmt::format("{} no longer parses after adding this agent \u2014 this is a bug in quorvex, please report it",
                    display(target)));
}

}  // namespace

Result<fs::path> add_agent(const std::optional<fs::path>& config_path, std::string_view name_text,
                           std::string_view token_text, const std::optional<std::string>& model,
                           const std::optional<std::string>& description) {
    // The user's own input: refused as such, before anything is read or written.
    const std::pair<std::string_view, std::optional<std::string_view>> typed[] = {
        {"--add-agent", name_text}, {"--token", token_text}, {"--model", model}, {"--description", description}};
    for (const auto& [option, value] : typed)
        if (value && !unicode::is_valid_utf8(*value))
            return Error{fmt::format("the value of {} is not valid UTF-8", option)};

    auto name = AgentId::parse(name_text);
    if (!name) return std::move(name).error();
    const std::string_view token = unicode::trim(token_text);
    if (!looks_like_token(token))
        return Error{fmt::format(
            "{} doesn't look like a Telegram bot token \u2014 it should look like 123456:AA... (copy it from "
            "@BotFather)",
            quorvex::quoted(masked(token)))};
    if (auto usable = config::check_token_characters(*name, token); !usable) return std::move(usable).error();

    const fs::path target = choose_target(config_path);
    std::error_code ec;
    const bool existed = fs::is_regular_file(target, ec);
    if (const fs::path parent = target.parent_path(); !existed && !parent.empty()) {
        // Readable by the owner alone: the file below holds bot tokens.
        if (const int code = platform::create_private_directories(parent); code != 0)
            return os_error(code).wrap(fmt::format("creating {}", display(parent)));
    }
    // Held from the duplicate checks through the append: a second add-agent running at the
    // same moment waits here, then reads this one's entry and refuses a repeated name.
    // Creating the file (empty) is what lets the very first writer hold it too.
    auto lock = platform::open_locked(target, LOCK_PATIENCE);
    if (!lock)
        return lock.error().error().wrap(existed ? fmt::format("reading config file {}", display(target))
                                                 : fmt::format("opening {}", display(target)));
    auto existing = config::read_config_text(*lock, target);
    if (!existing) return std::move(existing).error();
    auto config = config::parse_config_text(*existing, target);
    if (!config) return std::move(config).error();
    if (auto refused = refuse_duplicates(*config, *name, token, target); !refused) return std::move(refused).error();

    const std::string block = config::agent_block(name->str(), token, model, description);
    // Some files cannot take the block (agents written as an inline array); find out before writing.
    if (auto would = config::parse_config_text(*existing + block, target); !would)
        return no_longer_parses(std::move(would).error(), target);
    if (auto written = append(target, block); !written) return std::move(written).error();
    if (auto reread = read_config_file(target); !reread) return no_longer_parses(std::move(reread).error(), target);
    return target;
}

}  // namespace quorvex
