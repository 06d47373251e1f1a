#pragma once
// Starting this program once more, as a hub in the background whose output goes to
// the hub log, and collecting such hubs once they end.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "result.hpp"

namespace quorvex::autostart {

inline constexpr std::uint64_t DEFAULT_HUB_IDLE_SECS = 600;

// The started hub's arguments after the program: --hub ADDR --idle-shutdown SECS, then
// --config and the configuration file's canonical path (else the path as resolved)
// when a file is in use.
std::vector<std::string> hub_arguments(const std::optional<std::filesystem::path>& config,
                                       const boost::asio::ip::tcp::endpoint& addr,
                                       std::optional<std::uint64_t> idle_secs);

struct SpawnOptions {
    // The program to start instead of this executable (tests start a stand-in).
    std::optional<std::filesystem::path> program{};
};

// Starts the hub and returns its process id without waiting for it. The process is
// remembered, so that reap_started_hubs() collects it once it ends.
Result<platform::ProcessId> spawn_hub(const std::optional<std::filesystem::path>& config,
                                      const boost::asio::ip::tcp::endpoint& addr, const std::filesystem::path& log,
                                      std::optional<std::uint64_t> idle_secs, const SpawnOptions& options = {});

// Collects every hub this process started that has ended since, without waiting, so a
// hub that lost the race for its port leaves no zombie. Returns how many are still running.
std::size_t reap_started_hubs();

}  // namespace quorvex::autostart
