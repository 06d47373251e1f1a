#pragma once
// The process entry and the main task.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/cli.hpp"
#include "result.hpp"
#include "workers.hpp"

namespace quorvex {

// Builds the runtime, runs the main task, reports its result; returns the exit status.
int run_process(int argc, char** argv);

// The main task: logging and TLS set-up, the command line, then one mode on
// the runtime's `workers`.
boost::asio::awaitable<Result<void>> async_main(std::vector<std::string> args, Workers workers);

// Runs the mode that the command line chose; the mode hands `workers` to what it makes.
boost::asio::awaitable<Result<void>> dispatch(const Cli& cli, const Workers& workers);

// Stdio mode: serves the configured primary (or only) agent over standard input and output.
boost::asio::awaitable<Result<void>> run_stdio_agent(const Cli& cli, Workers workers);

// Add-agent mode: appends the agent and prints the confirmation on standard output.
Result<void> run_add_agent(const std::optional<std::filesystem::path>& config, const RunMode::AddAgent& mode);

// Hub mode: serves every configured agent over HTTP until serving fails.
boost::asio::awaitable<Result<void>> run_hub(const std::optional<std::filesystem::path>& config,
                                             const RunMode::Hub& mode, Workers workers);

// --agent alone: ensure_hub, then run_bridge with its URL; --connect: run_bridge with the URL as typed.
boost::asio::awaitable<Result<void>> run_bridge_mode(std::optional<std::filesystem::path> config,
                                                     RunMode::Bridge bridge, Workers workers);

}  // namespace quorvex
