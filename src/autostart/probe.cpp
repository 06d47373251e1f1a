#include "autostart/probe.hpp"

namespace quorvex::autostart {

boost::asio::awaitable<HubProbe> probe_hub(std::string) { co_return HubProbe::NotRunning{}; }

std::optional<HubStatus> parse_health_line(std::string_view) { return std::nullopt; }

}  // namespace quorvex::autostart
