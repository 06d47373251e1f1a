#pragma once
// The bridge: relays one MCP session between standard input/output and a
// hub's MCP endpoint over HTTP, both ways at once and each way one message at
// a time, while a heartbeat task tells the hub, every HEARTBEAT_EVERY
// (hub_link/protocol.hpp), that this bridge is alive. A normal end (input
// closed and then `drain`, 500 ms, without a message from the hub, or the hub side
// ended) deregisters the bridge with DELETE /clients/{id}; an error end does not.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "bridge/heartbeat.hpp"
#include "errors/result.hpp"
#include "mcp/http_client_transport.hpp"
#include "mcp/transport.hpp"
#include "net/http_client.hpp"

namespace quorvex::bridge {

struct RelayOptions {
    int input_fd = 0;
    int output_fd = 1;
    // After the end of input: how long the hub may stay silent before the bridge ends.
    std::chrono::milliseconds drain{500};
    HeartbeatTiming heartbeat{};
    // How long a message the hub was too busy to read is offered again.
    mcp::BusyRetry busy_retry{};
    std::optional<std::uint32_t> client_id{};  // none: this process's id
    // Run after each heartbeat and once more when the relay ends (the bridge collects
    // the hubs it started that have ended there).
    std::function<void()> after_heartbeat{};
    // Where the relay runs (serially, on the caller's executor) and its HTTP client.
    Workers workers{};
};

// The keep-alive client every bridge request goes through: at most 4 idle
// connections, no redirects followed, never a proxy (the hub is on this machine).
net::HttpClientSettings client_settings();

// Relays between an MCP client's transport and a hub's until a normal end
// (success): the client's input ended and then the hub sent nothing for `drain`,
// or the hub's side ended. Or until an error end (the error, which names the hub
// by `hub_name`). Closes neither transport; runs on the caller's executor.
boost::asio::awaitable<Result<void>> relay(mcp::Transport& client, mcp::Transport& hub, std::string hub_name,
                                           std::chrono::milliseconds drain);

// Relays standard input and output to the hub at `url` until a normal end
// (success) or an error end (the error).
boost::asio::awaitable<Result<void>> relay_stdio(std::string url, RelayOptions options = {});

}  // namespace quorvex::bridge
