#pragma once
// Whether a hub of this program answers at a hub URL, and what its status line says.
// A probe never fails and never goes through a proxy: a user's http_proxy would
// otherwise answer for 127.0.0.1.

#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "hub_front/status_line.hpp"

namespace quorvex::autostart {

namespace hub_probe {
struct Running {
    hub_front::HubStatus status;
    friend bool operator==(const Running&, const Running&) = default;
};
struct NotRunning {
    friend bool operator==(const NotRunning&, const NotRunning&) = default;
};
struct NotAHub {
    friend bool operator==(const NotAHub&, const NotAHub&) = default;
};
}  // namespace hub_probe

struct HubProbe : std::variant<hub_probe::Running, hub_probe::NotRunning, hub_probe::NotAHub> {
    using Running = hub_probe::Running;
    using NotRunning = hub_probe::NotRunning;
    using NotAHub = hub_probe::NotAHub;
    using variant::variant;
};

// One GET of the status URL derived from `url` (a hub URL "http://ADDR/mcp").
boost::asio::awaitable<HubProbe> probe_hub(std::string url, Workers workers = {});

}  // namespace quorvex::autostart
