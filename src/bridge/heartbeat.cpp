#include "bridge/heartbeat.hpp"

#include <string>

#include <boost/asio/this_coro.hpp>

#include "async/async_io.hpp"
#include "bridge/url_origin.hpp"
#include "hub_link/protocol.hpp"

namespace quorvex::bridge {
namespace asio = boost::asio;

asio::awaitable<void> heartbeat_loop(std::string base, std::shared_ptr<net::HttpClient> client, std::uint32_t client_id,
                                     HeartbeatTiming timing, std::function<void()> after_each) {
    const std::string url = base + hub_link::heartbeat_path(std::to_string(client_id));
    // An opaque origin names no host: each heartbeat fails at once, without a request.
    const bool reachable = base != OPAQUE_ORIGIN;
    for (;;) {
        if (reachable) {
            auto request = net::Request::post(url);
            request.timeout = timing.bound;
            request.max_body_bytes = hub_link::STATUS_ANSWER_MAX_BYTES;
            auto answer = co_await client->send(std::move(request));
            (void)answer;  // a failed or refused heartbeat is simply tried again later
        }
        if (after_each) after_each();
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        const bool slept = co_await sleep_for(timing.every);
        if (!slept) co_return;
    }
}

}  // namespace quorvex::bridge
