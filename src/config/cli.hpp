#pragma once
// The command line: run mode and configuration path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/result.hpp"

namespace quorvex {

inline constexpr std::string_view DEFAULT_HTTP_ADDR = "127.0.0.1:8787";
// Printed by --help and appended to the unrecognised-argument message.
extern const std::string_view USAGE;

namespace run_mode {
struct Stdio {
    friend bool operator==(const Stdio&, const Stdio&) = default;
};
struct Hub {
    std::optional<std::uint64_t> idle_shutdown_secs;
    std::string addr;  // exactly as passed, not yet parsed
    friend bool operator==(const Hub&, const Hub&) = default;
};
struct Bridge {
    // --connect: the hub at `url`, taken as it is.
    struct Connect {
        std::string url;
        friend bool operator==(const Connect&, const Connect&) = default;
    };
    // --agent alone: the configured hub, started in the background when none answers.
    struct Autostart {
        friend bool operator==(const Autostart&, const Autostart&) = default;
    };
    std::variant<Connect, Autostart> hub;
    std::optional<std::string> agent;  // exactly as passed
    friend bool operator==(const Bridge&, const Bridge&) = default;
};
struct Doctor {
    friend bool operator==(const Doctor&, const Doctor&) = default;
};
struct AddAgent {
    std::string name;   // exactly as passed
    std::string token;  // exactly as passed
    std::optional<std::string> model;
    std::optional<std::string> description;
    friend bool operator==(const AddAgent&, const AddAgent&) = default;
};
}  // namespace run_mode

// One of RunMode::Stdio, ::Hub, ::Bridge, ::Doctor, ::AddAgent; use std::visit or std::get_if.
struct RunMode : std::variant<run_mode::Stdio, run_mode::Hub, run_mode::Bridge, run_mode::Doctor, run_mode::AddAgent> {
    using Stdio = run_mode::Stdio;
    using Hub = run_mode::Hub;
    using Bridge = run_mode::Bridge;
    using Doctor = run_mode::Doctor;
    using AddAgent = run_mode::AddAgent;
    using variant::variant;
    using variant::operator=;
};

struct Cli {
    std::optional<std::filesystem::path> config;  // --config, exactly as typed
    RunMode mode;
};

// -h/--help and -V/--version: write `text` to standard output and end with status 0.
struct ShowText {
    std::string text;
};

using ParsedArgs = std::variant<Cli, ShowText>;

// The program's arguments without the program path. Reads TELEGRAM_MCP_HTTP_ADDR when no mode is named.
Result<ParsedArgs> parse_args(const std::vector<std::string>& args);

}  // namespace quorvex
