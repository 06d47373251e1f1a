#pragma once
// From the parsed command line to the entry of its mode.

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "config/cli.hpp"
#include "errors/result.hpp"

namespace quorvex {

// Runs the mode that the command line chose; the mode hands `workers` to what it makes.
boost::asio::awaitable<Result<void>> dispatch(const Cli& cli, const Workers& workers);

}  // namespace quorvex
