#include "http/bridge_relay.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/url_origin.hpp"
#include "log.hpp"
#include "mcp/http_client_transport.hpp"
#include "mcp/signal.hpp"
#include "mcp/stdio_transport.hpp"

namespace quorvex::http {
namespace asio = boost::asio;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view log_target = "quorvex::http";

// What the relay waits for: a message or the end from either side, or the drain timer.
struct Event {
    enum class Source { stdio, hub, timer } source = Source::timer;
    std::optional<mcp::Payload> payload{};  // none: that side has ended
    std::uint64_t pass = 0;                 // the pass whose timer fired
};

using Events = asio::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

// Each side is read by a pump of its own that hands one message to the relay
// and then waits for its go-ahead, so that while the relay awaits a send no
// side is read: what arrives meanwhile waits in the transports.
struct Pump {
    std::shared_ptr<mcp::Transport> side;
    Event::Source source;
    std::shared_ptr<Events> events;
    std::shared_ptr<mcp::Signal> go;
};

asio::awaitable<void> run_pump(Pump pump) {
    for (;;) {
        auto received = co_await pump.side->receive();
        Event event{pump.source};
        if (received && *received) event.payload = std::move(*received).value();
        const bool ended = !event.payload;  // a read error is the end of that side
        auto [ec] = co_await pump.events->async_send(boost::system::error_code{}, std::move(event), tuple_awaitable);
        if (ec || ended) co_return;
        const bool go_on = co_await pump.go->wait();
        if (!go_on) co_return;
    }
}

asio::awaitable<void> fire_after(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<Events> events,
                                 std::uint64_t pass) {
    auto [waited] = co_await timer->async_wait(tuple_awaitable);
    if (waited) co_return;
    auto [sent] = co_await events->async_send(boost::system::error_code{}, Event{Event::Source::timer, {}, pass},
                                              tuple_awaitable);
    (void)sent;
}

// Races `task` against `limit`; a task still running at the limit is cancelled.
asio::awaitable<void> bounded(asio::awaitable<void> task, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer{co_await asio::this_coro::executor, limit};
    auto raced = co_await (std::move(task) || timer.async_wait(tuple_awaitable));
    (void)raced;
}

struct Heartbeat {
    std::shared_ptr<asio::cancellation_signal> abort = std::make_shared<asio::cancellation_signal>();
    std::shared_ptr<mcp::Signal> stopped;
};

Heartbeat start_heartbeat(asio::any_io_executor strand, std::string base, std::shared_ptr<net::HttpClient> client,
                          std::uint32_t client_id, HeartbeatTiming timing) {
    Heartbeat heartbeat{.stopped = std::make_shared<mcp::Signal>(strand)};
    asio::co_spawn(strand, heartbeat_loop(std::move(base), std::move(client), client_id, timing),
                   asio::bind_cancellation_slot(heartbeat.abort->slot(),
                                                [stopped = heartbeat.stopped, abort = heartbeat.abort](
                                                    std::exception_ptr) { stopped->raise(); }));
    return heartbeat;
}

// The relay proper; runs on one strand with the pumps, the timer and the heartbeat.
asio::awaitable<Result<void>> relay(std::string url, BridgeOptions options) {
    const auto executor = co_await asio::this_coro::executor;  // the relay's strand

    auto stdio = std::make_shared<mcp::StdioTransport>(executor, options.input_fd, options.output_fd);
    auto client = net::HttpClient::create(executor, bridge_client_settings());
    if (!client)
        co_return Error("the HTTP client could not be created").wrap("building the keep-alive HTTP client for the hub bridge");
    auto hub = std::make_shared<mcp::HttpClientTransport>(executor, client, url);
    const std::uint32_t client_id = options.client_id.value_or(static_cast<std::uint32_t>(::getpid()));

    const auto base = url_origin(url);
    std::optional<Heartbeat> heartbeat;
    if (base) heartbeat = start_heartbeat(executor, *base, client, client_id, options.heartbeat);

    auto events = std::make_shared<Events>(executor, 8);
    auto stdio_go = std::make_shared<mcp::Signal>(executor);
    auto hub_go = std::make_shared<mcp::Signal>(executor);
    asio::co_spawn(executor, run_pump({stdio, Event::Source::stdio, events, stdio_go}), asio::detached);
    asio::co_spawn(executor, run_pump({hub, Event::Source::hub, events, hub_go}), asio::detached);

    bool stdin_open = true;
    std::uint64_t pass = 0;
    for (bool relaying = true; relaying;) {
        ++pass;
        std::shared_ptr<asio::steady_timer> drain;
        if (!stdin_open) {
            drain = std::make_shared<asio::steady_timer>(executor, options.drain);
            asio::co_spawn(executor, fire_after(drain, events, pass), asio::detached);
        }
        Event event;
        for (;;) {  // a timer event of an earlier pass is no event at all
            auto [ec, next] = co_await events->async_receive(tuple_awaitable);
            if (ec) co_return Error(ec.message()).wrap("relaying between stdio and the hub");
            event = std::move(next);
            if (event.source != Event::Source::timer || event.pass == pass) break;
        }
        if (drain) drain->cancel();

        switch (event.source) {
        case Event::Source::stdio:
            if (!event.payload) {
                stdin_open = false;
                break;
            }
            {
                auto sent = co_await hub->send(mcp::payload_json(*event.payload));
                if (!sent) co_return std::move(sent).error().wrap(fmt::format("forwarding a request to {}", url));
            }
            stdio_go->raise();
            break;
        case Event::Source::hub:
            if (!event.payload) {
                relaying = false;
                break;
            }
            {
                auto written = co_await stdio->send(mcp::payload_json(*event.payload));
                if (!written) co_return std::move(written).error().wrap("writing a hub response to stdout");
            }
            hub_go->raise();
            break;
        case Event::Source::timer:
            relaying = false;
            break;
        }
    }

    // Normal end: both sides closed, the heartbeat stopped, then the deregistration.
    co_await stdio->close();
    co_await bounded(hub->close(), options.heartbeat.bound);
    events->close();
    stdio_go->close();
    hub_go->close();
    if (heartbeat) {
        heartbeat->abort->emit(asio::cancellation_type::terminal);
        const bool stopped = co_await heartbeat->stopped->wait();
        (void)stopped;
    }
    if (base) {
        auto request = net::Request::delete_(fmt::format("{}/clients/{}", *base, client_id));
        request.timeout = options.heartbeat.bound;
        auto answer = co_await client->send(std::move(request));
        (void)answer;  // a hub that is gone forgets this bridge by its silence anyway
    }
    co_return ok();
}

}  // namespace

net::HttpClientSettings bridge_client_settings() {
    return net::HttpClientSettings{
        .max_idle_per_host = 4, .follow_redirects = false, .proxy = net::HttpClientSettings::Proxy::none};
}

asio::awaitable<Result<void>> bridge_stdio(std::string url, BridgeOptions options) {
    log::info(log_target, fmt::format("bridging stdio to {}", url));
    const auto executor = co_await asio::this_coro::executor;
    const auto strand = asio::make_strand(executor);
    auto result = co_await asio::co_spawn(strand, relay(std::move(url), options), asio::use_awaitable);
    co_return result;
}

}  // namespace quorvex::http
