#pragma once
// The bridge's heartbeats: the hub counts its bridges by them, and an
// autostarted hub shuts itself down once none is left.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"

namespace quorvex::bridge {

struct HeartbeatTiming {
    std::chrono::milliseconds every{std::chrono::seconds(20)};  // after the previous one finished
    // Bounds each heartbeat and the final DELETE, so a hub that accepts a
    // connection and never answers holds neither the heartbeats nor the exit.
    std::chrono::milliseconds bound{std::chrono::seconds(5)};
};

// The most of an answer read where only its status counts (heartbeats, the final
// DELETE): the hub's are empty, and a hub gone wrong must not fill the bridge.
inline constexpr std::size_t STATUS_ANSWER_MAX_BYTES = 4096;

// POSTs "{base}/clients/{id}/heartbeat" at once and then `every` after each
// previous one finished, ignoring every answer and failure, and runs `after_each`
// after each. Nothing is sent for an opaque origin. Runs until cancelled.
boost::asio::awaitable<void> heartbeat_loop(std::string base, std::shared_ptr<net::HttpClient> client,
                                            std::uint32_t client_id, HeartbeatTiming timing = {},
                                            std::function<void()> after_each = {});

}  // namespace quorvex::bridge
