#pragma once
// Stdio mode: one agent served over standard input and output.

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "config/cli.hpp"
#include "errors/result.hpp"

namespace quorvex {

// Serves the configured primary (or only) agent over standard input and output.
boost::asio::awaitable<Result<void>> run_stdio_agent(const Cli& cli, Workers workers);

}  // namespace quorvex
