// Bridge mode's last step: the agent into the hub URL, then the relay.
#include <fmt/format.h>

#include "autostart/ensure_hub.hpp"
#include "http/bridge_relay.hpp"
#include "main/bridge_query.hpp"
#include "main/entry.hpp"

namespace quorvex {

std::string with_agent_query(std::string url, const std::optional<std::string>& agent) {
    // A plain substring test: a URL that names an agent (or any *agent= parameter) is left as the user wrote it.
    if (!agent || url.find("agent=") != std::string::npos) return url;
    const char separator = url.find('?') != std::string::npos ? '&' : '?';
    return fmt::format("{}{}agent={}", url, separator, *agent);
}

boost::asio::awaitable<Result<void>> run_bridge(std::string url, std::optional<std::string> agent, Workers workers) {
    std::string final_url = with_agent_query(std::move(url), agent);
    // A hub this bridge started may end later (it lost the race for its port): it is
    // collected at each heartbeat, so no zombie stays under the bridge.
    http::BridgeOptions options{.after_heartbeat = [] { (void)autostart::reap_started_hubs(); },
                                .workers = std::move(workers)};
    auto result = co_await http::bridge_stdio(std::move(final_url), std::move(options));
    co_return result;
}

boost::asio::awaitable<Result<void>> run_bridge_mode(std::optional<std::filesystem::path> config, RunMode::Bridge bridge,
                                                     Workers workers) {
    std::string url = std::move(bridge.url);
    if (bridge.autostart) {  // the variant's own url is not used then
        auto hub = co_await autostart::ensure_hub(config, bridge.agent, workers);
        if (!hub) co_return std::move(hub).error();
        url = std::move(hub).value();
    }
    auto result = co_await run_bridge(std::move(url), std::move(bridge.agent), std::move(workers));
    co_return result;
}

}  // namespace quorvex
