#pragma once
// Bridge mode: this process's MCP session relayed to a hub.

#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "config/cli.hpp"
#include "errors/result.hpp"

namespace quorvex {

// --agent alone: ensure_hub, then run_bridge with its URL; --connect: run_bridge with the URL as typed.
boost::asio::awaitable<Result<void>> run_bridge_mode(std::optional<std::filesystem::path> config,
                                                     RunMode::Bridge bridge, Workers workers);

}  // namespace quorvex
