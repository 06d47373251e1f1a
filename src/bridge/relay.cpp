#include "bridge/relay.hpp"

#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "async/wakeup.hpp"
#include "bridge/url_origin.hpp"
#include "hub_link/protocol.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "mcp/http_client_transport.hpp"
#include "mcp/payload_json.hpp"
#include "mcp/stdio_transport.hpp"

namespace quorvex::bridge {
namespace asio = boost::asio;

namespace {

// Races `task` against `limit`; a task still running at the limit is cancelled.
asio::awaitable<void> bounded(asio::awaitable<void> task, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer{co_await asio::this_coro::executor, limit};
    auto raced = co_await (std::move(task) || timer.async_wait(tuple_awaitable));
    (void)raced;
}

struct Heartbeat {
    std::shared_ptr<asio::cancellation_signal> abort = std::make_shared<asio::cancellation_signal>();
    std::shared_ptr<Wakeup> stopped = std::make_shared<Wakeup>();  // raised once, when the task has ended
};

Heartbeat start_heartbeat(asio::any_io_executor executor, std::string base, std::shared_ptr<net::HttpClient> client,
                          std::uint32_t client_id, HeartbeatTiming timing, std::function<void()> after_each) {
    Heartbeat heartbeat;
    asio::co_spawn(executor,
                   heartbeat_loop(std::move(base), std::move(client), client_id, timing, std::move(after_each)),
                   asio::bind_cancellation_slot(heartbeat.abort->slot(),
                                                [stopped = heartbeat.stopped,
                                                 abort = heartbeat.abort](std::exception_ptr) { stopped->raise(); }));
    return heartbeat;
}

using Received = Result<std::optional<mcp::Payload>>;

// Whether the calling pump was told to stop. The pumps do not throw when
// cancelled (they may still owe a message they took), so each one looks here
// before it takes the next.
asio::awaitable<bool> told_to_stop() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Client to hub: each payload the client writes, until its input ends (or cannot
// be read, which ends it as well). The members of a batch that are not messages
// are answered here, each on a line of its own, and only the messages go on.
asio::awaitable<Result<void>> client_to_hub(mcp::Transport& client, mcp::Transport& hub, const std::string& hub_name) {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        const bool stop = co_await told_to_stop();
        if (stop) co_return ok();
        auto received = co_await client.receive();
        if (!received || !*received) co_return ok();
        mcp::Payload payload = std::move(**received);
        for (auto& answer : payload.invalid_answers) {
            auto answered = co_await client.send(std::move(answer));
            (void)answered;  // an output that failed is reported by the hub's next answer
        }
        payload.invalid_answers.clear();
        if (payload.messages.empty()) continue;
        auto sent = co_await hub.send(mcp::payload_json(payload));
        if (!sent) co_return std::move(sent).error().wrap(fmt::format("forwarding a request to {}", hub_name));
    }
}

// The hub's next payload, or none when `drain` passes first. A payload the race
// took just as the timer fired is handed on all the same.
asio::awaitable<std::optional<Received>> within(mcp::Transport& hub, std::chrono::milliseconds drain) {
    using namespace asio::experimental::awaitable_operators;
    std::optional<Received> received;
    auto take = [&]() -> asio::awaitable<void> {
        auto next = co_await hub.receive();
        received.emplace(std::move(next));
    };
    TupleTimer timer{co_await asio::this_coro::executor, drain};
    auto raced = co_await (take() || timer.async_wait());
    if (raced.index() == 0 || (received && *received && **received)) co_return received;
    co_return std::nullopt;  // the drain ran out; an end or a failure that came just then ends nothing more
}

// Hub to client: each payload the hub sends, until the hub's side ends; with a
// drain (once the client's input has ended), only while the next one comes
// within it, measured from the moment the previous one was written.
asio::awaitable<Result<void>> hub_to_client(mcp::Transport& hub, mcp::Transport& client, const std::string& hub_name,
                                            std::optional<std::chrono::milliseconds> drain) {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        const bool stop = co_await told_to_stop();
        if (stop) co_return ok();
        std::optional<Received> received;
        if (drain) {
            received = co_await within(hub, *drain);
            if (!received) co_return ok();  // the drain ran out: a normal end
        } else {
            auto next = co_await hub.receive();
            received.emplace(std::move(next));
        }
        // The hub side fails only while it carries the answers to what was forwarded.
        if (!*received)
            co_return std::move(*received).error().wrap(fmt::format("forwarding a request to {}", hub_name));
        if (!**received) co_return ok();  // the hub's side ended: a normal end
        auto written = co_await client.send(mcp::payload_json(***received));
        if (!written) co_return std::move(written).error().wrap("writing a hub response to stdout");
    }
}

// The relay on its own serial executor, from the real transports to the deregistration.
asio::awaitable<Result<void>> relay_on_stdio(std::string url, RelayOptions options) {
    const auto executor = co_await asio::this_coro::executor;  // the relay's, serial

    auto stdio = std::make_shared<mcp::StdioTransport>(executor, options.input_fd, options.output_fd);
    auto client = net::HttpClient::create(executor, client_settings(), options.workers);
    auto hub_side =
        std::make_shared<mcp::HttpClientTransport>(executor, client, url, options.workers, options.busy_retry);
    const std::uint32_t client_id = options.client_id.value_or(static_cast<std::uint32_t>(::getpid()));

    const auto base = url_origin(url);
    std::optional<Heartbeat> heartbeat;
    if (base)
        heartbeat = start_heartbeat(executor, *base, client, client_id, options.heartbeat, options.after_heartbeat);

    auto relayed = co_await relay(*stdio, *hub_side, url, options.drain);
    if (!relayed) co_return relayed;

    // Normal end: both sides closed, the heartbeat stopped, then the deregistration.
    co_await stdio->close();
    co_await bounded(hub_side->close(), options.heartbeat.bound);
    if (heartbeat) {
        heartbeat->abort->emit(asio::cancellation_type::terminal);
        const bool stopped = co_await heartbeat->stopped->wait_past(0);
        (void)stopped;
    }
    if (base && *base != OPAQUE_ORIGIN) {  // an opaque origin names no host: the DELETE fails at once
        auto request = net::Request::delete_(*base + hub_link::client_path(std::to_string(client_id)));
        request.timeout = options.heartbeat.bound;
        request.max_body_bytes = hub_link::STATUS_ANSWER_MAX_BYTES;
        auto answer = co_await client->send(std::move(request));
        (void)answer;  // a hub that is gone forgets this bridge by its silence anyway
    }
    co_return ok();
}

}  // namespace

asio::awaitable<Result<void>> relay(mcp::Transport& client, mcp::Transport& hub, std::string hub_name,
                                    std::chrono::milliseconds drain) {
    using namespace asio::experimental::awaitable_operators;
    const auto cancellation = co_await asio::this_coro::cancellation_state;  // looked at without a throw
    const auto cancelled = [&] { return cancellation.cancelled() != asio::cancellation_type::none; };
    const auto stopped = [] { return Error("the relay was cancelled").wrap("relaying between stdio and the hub"); };
    // Both ways at once, until the client's input ends, either way fails or the hub's
    // side ends; the first to finish stops the other.
    auto first = co_await (client_to_hub(client, hub, hub_name) || hub_to_client(hub, client, hub_name, std::nullopt));
    if (cancelled()) co_return stopped();
    if (first.index() == 1) co_return std::get<1>(std::move(first));
    if (!std::get<0>(first)) co_return std::get<0>(std::move(first));
    // The client's input has ended: the hub's answers still on their way are relayed
    // until it falls silent for `drain`.
    auto rest = co_await hub_to_client(hub, client, hub_name, drain);
    if (cancelled()) co_return stopped();
    co_return rest;
}

net::HttpClientSettings client_settings() {
    return net::HttpClientSettings{.max_idle_per_host = 4,
                                   .follow_redirects = false,
                                   .proxy = net::HttpClientSettings::Proxy::none,
                                   .resume_on_network_thread = true,
                                   // The hub's event streams rightly stay silent for as long as nothing happens.
                                   .stall_limit = std::nullopt};
}

asio::awaitable<Result<void>> relay_stdio(std::string url, RelayOptions options) {
    log::info(log_targets::HTTP, fmt::format("bridging stdio to {}", url));
    const auto executor = co_await asio::this_coro::executor;
    const auto relay_executor = options.workers.serial(executor);
    auto result = co_await asio::co_spawn(relay_executor, relay_on_stdio(std::move(url), options), asio::use_awaitable);
    if (options.after_heartbeat) options.after_heartbeat();
    co_return result;
}

}  // namespace quorvex::bridge
