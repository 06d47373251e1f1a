/*
 * Parses the program's arguments in one pass into a Seen record, then settles the run mode. Mode
 * options (--hub, --connect, --add-agent, --doctor) each overwrite the mode, so the last one named
 * wins, while value options fill slots whatever their order. complete() then hands the chosen mode
 * the values it uses. With no mode named, --agent alone means a bridge that autostarts a hub, else
 * TELEGRAM_MCP_HTTP_ADDR selects a hub, else stdio. --help and --version return their text as soon
 * as they are met, so later arguments go unchecked.
 */
#include "config/cli.hpp"

#include <fmt/format.h>

#include "config/environment.hpp"
#include "text/shown_value.hpp"
#include "text/unsigned_decimal.hpp"
#include "version.hpp"

namespace quorvex {

namespace {

// What the arguments named, before the chosen mode is completed.
struct Seen {
    std::optional<RunMode> mode;
    std::optional<std::string> agent, token, model, description;
    std::optional<std::filesystem::path> config;
    std::optional<std::uint64_t> idle;
};

// Gives the chosen mode the remembered values it uses; the others are dropped.
Result<RunMode> complete(RunMode mode, const Seen& seen) {
    // Bridge takes --agent and Hub takes --idle-shutdown; Doctor ignores all of these values
    // without complaint.
    if (auto* bridge = std::get_if<RunMode::Bridge>(&mode)) bridge->agent = seen.agent;
    if (auto* hub = std::get_if<RunMode::Hub>(&mode)) hub->idle_shutdown_secs = seen.idle;
    if (auto* add = std::get_if<RunMode::AddAgent>(&mode)) {
        // --token is demanded only when --add-agent is the chosen mode; under any other mode a
        // --token is ignored.
        if (!seen.token) return Error{"--add-agent also needs --token TOKEN"};
        add->token = *seen.token;
        add->model = seen.model;
        add->description = seen.description;
    }
    return mode;
}

}  // namespace

Result<ParsedArgs> parse_args(const std::vector<std::string>& args) {
    Seen seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_next = i + 1 < args.size();
        // The next argument, taken unchanged even when it begins with '-'.
        auto value = [&](std::string_view missing) -> Result<std::string> {
            // Advancing i here makes the outer loop skip the consumed value; a missing value is an
            // error, never an empty string.
            if (!has_next) return Error{std::string(missing)};
            return args[++i];
        };
        auto take = [&](std::optional<std::string>& slot, std::string_view missing) -> Result<void> {
            auto v = value(missing);
            if (!v) return std::move(v).error();
            slot = std::move(*v);
            return ok();
        };
        // Only the take() branches report through step; the other branches return their own errors
        // directly.
        Result<void> step = ok();
        if (arg == "-h" || arg == "--help") {
            return ParsedArgs{ShowText{std::string(USAGE)}};
        } else if (arg == "-V" || arg == "--version") {
            return ParsedArgs{ShowText{fmt::format("{} {}\n", PROGRAM_NAME, PROGRAM_VERSION)}};
        } else if (arg == "--hub") {
            std::string addr(DEFAULT_HTTP_ADDR);
            if (has_next && (args[i + 1].empty() || args[i + 1].front() != '-')) addr = args[++i];
            seen.mode = RunMode::Hub{std::nullopt, std::move(addr)};
        } else if (arg == "--doctor" || arg == "--check") {
            seen.mode = RunMode::Doctor{};
        } else if (arg == "--connect") {
            auto url = value("--connect needs a URL");
            if (!url) return std::move(url).error();
            // The agent is left empty here and filled from --agent by complete(), whichever order
            // the two came in.
            seen.mode = RunMode::Bridge{RunMode::Bridge::Connect{std::move(*url)}, std::nullopt};
        } else if (arg == "--add-agent") {
            auto name = value("--add-agent needs a NAME");
            if (!name) return std::move(name).error();
            // The token stays empty until complete() copies --token in, or refuses when there is
            // none.
            seen.mode = RunMode::AddAgent{std::move(*name), "", std::nullopt, std::nullopt};
        } else if (arg == "--agent") {
            step = take(seen.agent, "--agent needs a name");
        } else if (arg == "--token") {
            step = take(seen.token, "--token needs a value");
        } else if (arg == "--model") {
            step = take(seen.model, "--model needs a value");
        } else if (arg == "--description") {
            step = take(seen.description, "--description needs a value");
        } else if (arg == "--config") {
            auto path = value("--config needs a path");
            if (!path) return std::move(path).error();
            seen.config = std::filesystem::path(std::move(*path));
        } else if (arg == "--idle-shutdown") {
            auto text = value("--idle-shutdown needs a number of seconds");
            if (!text) return std::move(text).error();
            // parse_u64's own error is kept and wrapped with the argument shown.
            auto secs = parse_u64(*text);
            if (!secs)
                return std::move(secs).error().wrap(
                    fmt::format("--idle-shutdown {} is not a number of seconds", shown_value(*text)));
            seen.idle = *secs;
        } else {
            // Anything unknown, a bare positional argument included, ends parsing with the usage
            // text appended.
            return Error{fmt::format("unrecognised argument {}\n\n{}", shown_value(arg), USAGE)};
        }
        if (!step) return std::move(step).error();
    }

    // Stdio is the mode when nothing selects another.
    Cli cli{seen.config, RunMode::Stdio{}};
    if (seen.mode) {
        // Any earlier mode option was overwritten in seen.mode, so only the last one is completed.
        auto mode = complete(std::move(*seen.mode), seen);
        if (!mode) return std::move(mode).error();
        cli.mode = std::move(*mode);
    } else if (seen.agent) {
        cli.mode = RunMode::Bridge{RunMode::Bridge::Autostart{}, seen.agent};
    } else if (auto addr = config::env::get("TELEGRAM_MCP_HTTP_ADDR")) {
        cli.mode = RunMode::Hub{seen.idle, std::move(*addr)};
    }
    return ParsedArgs{std::move(cli)};
}

}  // namespace quorvex
