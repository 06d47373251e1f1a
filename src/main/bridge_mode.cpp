// Bridge mode's last step: the agent into the hub URL, then the relay.
#include <memory>

#include "autostart/ensure_hub.hpp"
#include "bridge/relay.hpp"
#include "hub_link/hub_url.hpp"
#include "main/bridge_mode.hpp"

namespace quorvex {
namespace {

// The agent into the hub URL, then the relay.
boost::asio::awaitable<Result<void>> run_bridge(std::string url, std::optional<std::string> agent,
                                                std::shared_ptr<autostart::StartedHubs> started, Workers workers) {
    std::string final_url = hub_link::with_agent_query(std::move(url), agent);
    // A hub this bridge started may end later (it lost the race for its port): it is
    // collected at each heartbeat, so no zombie stays under the bridge. The heartbeat
    // may outlive this frame after an error end, so it shares the list.
    bridge::RelayOptions options{.after_heartbeat = [started = std::move(started)] { (void)started->reap(); },
                                 .workers = std::move(workers)};
    auto result = co_await bridge::relay_stdio(std::move(final_url), std::move(options));
    co_return result;
}

}  // namespace

boost::asio::awaitable<Result<void>> run_bridge_mode(std::optional<std::filesystem::path> config,
                                                     RunMode::Bridge bridge, Workers workers) {
    auto started = std::make_shared<autostart::StartedHubs>();
    std::string url;
    if (auto* connect = std::get_if<RunMode::Bridge::Connect>(&bridge.hub)) {
        url = std::move(connect->url);
    } else {
        auto hub_url = co_await autostart::ensure_hub(config, bridge.agent, *started, workers);
        if (!hub_url) co_return std::move(hub_url).error();
        url = std::move(hub_url).value();
    }
    auto result = co_await run_bridge(std::move(url), std::move(bridge.agent), std::move(started), std::move(workers));
    co_return result;
}

}  // namespace quorvex
