#pragma once
// Bridge set-up with autostart: the configured agent, the hub's address, and a hub
// of this program answering there, started in the background when none does.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "result.hpp"

namespace quorvex::autostart {

// Returns the hub URL "http://ADDR/mcp".
boost::asio::awaitable<Result<std::string>> ensure_hub(const std::optional<std::filesystem::path>& config,
                                                      const std::optional<std::string>& agent);

}  // namespace quorvex::autostart
