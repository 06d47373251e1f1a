#pragma once
// The bridge's heartbeats: the hub counts its bridges by them, and an
// autostarted hub shuts itself down once none is left.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hub_link/protocol.hpp"
#include "net/http_client.hpp"

namespace quorvex::bridge {

struct HeartbeatTiming {
    std::chrono::milliseconds every{hub_link::HEARTBEAT_EVERY};  // after the previous one finished
    std::chrono::milliseconds bound{hub_link::HEARTBEAT_BOUND};  // each heartbeat and the final DELETE
};

// POSTs "{base}/clients/{id}/heartbeat" at once and then `every` after each
// previous one finished, ignoring every answer and failure, and runs `after_each`
// after each. Nothing is sent for an opaque origin. Runs until cancelled.
boost::asio::awaitable<void> heartbeat_loop(std::string base, std::shared_ptr<net::HttpClient> client,
                                            std::uint32_t client_id, HeartbeatTiming timing = {},
                                            std::function<void()> after_each = {});

}  // namespace quorvex::bridge
