#pragma once
// Starting this program once more, as a hub in the background whose output goes to
// the hub log, and collecting such hubs once they end.

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "platform/process.hpp"

namespace quorvex::autostart {

inline constexpr std::uint64_t DEFAULT_HUB_IDLE_SECS = 600;

// The started hub's arguments after the program: --hub ADDR --idle-shutdown SECS, then
// --config and the configuration file's canonical path (else the path as resolved)
// when a file is in use.
std::vector<std::string> hub_arguments(const std::optional<std::filesystem::path>& config,
                                       const boost::asio::ip::tcp::endpoint& addr,
                                       std::optional<std::uint64_t> idle_secs);

// The hubs one starter (a bridge, a test) started and has not collected yet. A hub
// that lost the race for its port ends at once; collecting it leaves no zombie.
class StartedHubs {
public:
    void add(platform::ProcessId pid);
    // Collects every one that has ended since, without waiting. Returns how many still run.
    std::size_t reap();

private:
    std::mutex mutex_;  // the heartbeat and the start wait may collect from different threads
    std::vector<platform::ProcessId> running_;
};

struct SpawnOptions {
    // The program to start instead of this executable (tests start a stand-in).
    std::optional<std::filesystem::path> program{};
    // Where the started process is remembered for collecting; none: nowhere.
    StartedHubs* started = nullptr;
};

// Starts the hub and returns its process id without waiting for it.
Result<platform::ProcessId> spawn_hub(const std::optional<std::filesystem::path>& config,
                                      const boost::asio::ip::tcp::endpoint& addr, const std::filesystem::path& log,
                                      std::optional<std::uint64_t> idle_secs, const SpawnOptions& options = {});

}  // namespace quorvex::autostart
