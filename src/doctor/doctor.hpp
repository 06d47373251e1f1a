#pragma once
// The doctor report: configuration, each bot, the hub, the hub log and the MCP
// client commands, written to standard output step by step.

#include <boost/asio/awaitable.hpp>

#include "config/cli.hpp"
#include "result.hpp"

namespace quorvex {

boost::asio::awaitable<Result<void>> run_doctor(const Cli& cli);

}  // namespace quorvex
