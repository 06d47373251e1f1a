#pragma once
// The main task the runtime runs.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "errors/result.hpp"

namespace quorvex {

// Logging and TLS set-up, the command line, then one mode on the runtime's `workers`.
boost::asio::awaitable<Result<void>> async_main(std::vector<std::string> args, Workers workers);

}  // namespace quorvex
