#pragma once
// Bridge set-up with autostart: the configured agent, the hub's address, and a hub
// of this program answering there, started in the background when none does.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "autostart/probe.hpp"
#include "autostart/spawn_hub.hpp"
#include "config/config.hpp"
#include "errors/result.hpp"

namespace quorvex::autostart {

inline constexpr std::chrono::milliseconds HUB_START_WAIT{20'000};
inline constexpr std::chrono::milliseconds HUB_START_PAUSE{100};
// Tests of the built program shorten the start-up wait with this variable (whole
// milliseconds, more than 0, at most HUB_START_WAIT_TEST_LONGEST); anything else
// leaves it at HUB_START_WAIT.
inline constexpr const char* HUB_START_WAIT_TEST_VARIABLE = "QUORVEX_TEST_HUB_START_WAIT_MS";
// An hour: far past any test's wait, so a value beyond it is a typo, not a wish.
inline constexpr std::chrono::milliseconds HUB_START_WAIT_TEST_LONGEST{3'600'000};

struct EnsureHubOptions {
    std::chrono::milliseconds wait_limit = HUB_START_WAIT;
    std::chrono::milliseconds pause = HUB_START_PAUSE;
    // The probe of a hub URL; probe_hub unless a test puts its own in.
    std::function<boost::asio::awaitable<HubProbe>(std::string)> probe = [](std::string url) {
        return probe_hub(std::move(url));
    };
    SpawnOptions spawn{};
};

// The start-up wait: HUB_START_WAIT unless HUB_START_WAIT_TEST_VARIABLE says otherwise.
std::chrono::milliseconds hub_start_wait();

// Returns the hub URL "http://ADDR/mcp". This form waits hub_start_wait() for a started hub,
// remembers it in `started` and probes on `workers`.
boost::asio::awaitable<Result<std::string>> ensure_hub(const std::optional<std::filesystem::path>& config,
                                                       const std::optional<std::string>& agent, StartedHubs& started,
                                                       Workers workers = {});
boost::asio::awaitable<Result<std::string>> ensure_hub(const std::optional<std::filesystem::path>& config,
                                                       const std::optional<std::string>& agent,
                                                       EnsureHubOptions options);

}  // namespace quorvex::autostart
