#pragma once
// The doctor report: configuration, each bot, the hub, the hub log and the MCP
// client commands, written step by step as each finishes, so a slow step shows the
// lines before it.

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "config/cli.hpp"
#include "errors/result.hpp"
#include "registry/registry.hpp"

namespace quorvex {

// Writes the report to standard output. Succeeds whatever the report finds.
boost::asio::awaitable<Result<void>> run_doctor(const Cli& cli, Workers workers);

struct DoctorOptions {
    // Receives each piece of the report; standard output when empty.
    std::function<void(std::string_view)> write{};
    // Where the bots' getMe calls go; tests point it at a fake.
    RegistryOptions registry{};
    // Where the report's HTTP clients run; none: where the report's caller runs.
    Workers workers{};
};

boost::asio::awaitable<void> write_doctor_report(const Cli& cli, DoctorOptions options);

}  // namespace quorvex
