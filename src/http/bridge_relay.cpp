#include "http/bridge_relay.hpp"

#include <unistd.h>

#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/url_origin.hpp"
#include "log.hpp"
#include "mcp/http_client_transport.hpp"
#include "mcp/signal.hpp"
#include "mcp/stdio_transport.hpp"
#include "wakeup.hpp"

namespace quorvex::http {
namespace asio = boost::asio;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view log_target = "quorvex::http";

// What the relay waits for, raised from whichever thread sees it: input to read
// on stdin, a message or the end on the hub side, the drain timer. The relay runs
// on the thread that raises it, so a message goes from one side to the other
// without a hop to another thread.
struct Readiness {
    Wakeup raised;
    bool watching_stdin = false;  // the relay's executor only
    std::uint64_t timer_pass = 0;  // the pass whose drain timer fired; the relay's executor only
};

struct Event {
    enum class Source { stdio, hub, timer } source = Source::timer;
    std::optional<mcp::Payload> payload{};  // none: that side has ended
    std::optional<Error> failure{};          // the hub side has failed
};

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

Heartbeat start_heartbeat(asio::any_io_executor executor, std::string base, std::shared_ptr<net::HttpClient> client,
                          std::uint32_t client_id, HeartbeatTiming timing, std::function<void()> after_each) {
    Heartbeat heartbeat{.stopped = std::make_shared<mcp::Signal>(executor)};
    asio::co_spawn(executor,
                   heartbeat_loop(std::move(base), std::move(client), client_id, timing, std::move(after_each)),
                   asio::bind_cancellation_slot(heartbeat.abort->slot(),
                                                [stopped = heartbeat.stopped, abort = heartbeat.abort](
                                                    std::exception_ptr) { stopped->raise(); }));
    return heartbeat;
}

// The relay proper; runs on one serial executor with the stdio side, the timer and the heartbeat.
asio::awaitable<Result<void>> relay(std::string url, BridgeOptions options) {
    const auto executor = co_await asio::this_coro::executor;  // the relay's, serial

    auto stdio = std::make_shared<mcp::StdioTransport>(executor, options.input_fd, options.output_fd);
    auto client = net::HttpClient::create(executor, bridge_client_settings(), options.workers);
    if (!client)
        co_return Error("the HTTP client could not be created").wrap("building the keep-alive HTTP client for the hub bridge");
    auto hub = std::make_shared<mcp::HttpClientTransport>(executor, client, url, options.workers);
    const std::uint32_t client_id = options.client_id.value_or(static_cast<std::uint32_t>(::getpid()));

    const auto base = url_origin(url);
    std::optional<Heartbeat> heartbeat;
    if (base) heartbeat = start_heartbeat(executor, *base, client, client_id, options.heartbeat, options.after_heartbeat);

    auto ready = std::make_shared<Readiness>();
    hub->on_arrival([ready] { ready->raised.raise_here(); });
    std::minstd_rand random{std::random_device{}()};

    // The first ready event in cyclic order from `first`: stdio, hub, timer.
    auto look = [&](unsigned first, bool stdin_open, std::uint64_t pass) -> std::optional<Event> {
        for (unsigned k = 0; k < 3; ++k) {
            switch ((first + k) % 3) {
            case 0: {
                if (!stdin_open) break;
                auto polled = stdio->poll_receive();
                if (!polled) return Event{Event::Source::stdio};  // a read error is the end of that side
                if (!polled->waits) return Event{Event::Source::stdio, std::move(polled->payload)};
                break;
            }
            case 1: {
                auto polled = hub->poll_receive();
                if (!polled.waits) return Event{Event::Source::hub, std::move(polled.payload), std::move(polled.failure)};
                break;
            }
            default:
                if (!stdin_open && ready->timer_pass == pass) return Event{Event::Source::timer};
                break;
            }
        }
        return std::nullopt;
    };

    bool stdin_open = true;
    std::uint64_t pass = 0;
    for (bool relaying = true; relaying;) {
        ++pass;
        std::optional<asio::steady_timer> drain;
        if (!stdin_open) {
            drain.emplace(executor, options.drain);
            drain->async_wait([ready, pass](boost::system::error_code ec) {
                if (ec) return;
                ready->timer_pass = pass;
                ready->raised.raise_here();
            });
        }
        const unsigned first = static_cast<unsigned>(random() % 3);
        Event event;
        for (;;) {
            const auto seen = ready->raised.generation();  // before looking, so no raise slips between
            auto found = look(first, stdin_open, pass);
            if (found) {
                event = std::move(*found);
                break;
            }
            // Stdin is watched only while the relay waits, so that input which comes while it
            // works is simply read on its next look, by the thread that has the relay.
            if (stdin_open && !ready->watching_stdin) {
                ready->watching_stdin = true;
                stdio->when_readable([ready] {
                    ready->watching_stdin = false;
                    ready->raised.raise_here();
                });
            }
            const bool woken = co_await ready->raised.wait_past(seen);
            if (!woken) co_return Error("the relay was cancelled").wrap("relaying between stdio and the hub");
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
            break;
        case Event::Source::hub:
            // The hub side fails only while it carries the answers to what was forwarded.
            if (event.failure) co_return std::move(*event.failure).wrap(fmt::format("forwarding a request to {}", url));
            if (!event.payload) {
                relaying = false;
                break;
            }
            {
                auto written = co_await stdio->send(mcp::payload_json(*event.payload));
                if (!written) co_return std::move(written).error().wrap("writing a hub response to stdout");
            }
            break;
        case Event::Source::timer:
            relaying = false;
            break;
        }
    }

    // Normal end: both sides closed, the heartbeat stopped, then the deregistration.
    co_await stdio->close();
    co_await bounded(hub->close(), options.heartbeat.bound);
    if (heartbeat) {
        heartbeat->abort->emit(asio::cancellation_type::terminal);
        const bool stopped = co_await heartbeat->stopped->wait();
        (void)stopped;
    }
    if (base && *base != opaque_origin) {  // an opaque origin names no host: the DELETE fails at once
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
        .max_idle_per_host = 4,
        .follow_redirects = false,
        .proxy = net::HttpClientSettings::Proxy::none,
        .resume_on_network_thread = true};
}

asio::awaitable<Result<void>> bridge_stdio(std::string url, BridgeOptions options) {
    log::info(log_target, fmt::format("bridging stdio to {}", url));
    const auto executor = co_await asio::this_coro::executor;
    const auto relay_executor = options.workers.serial(executor);
    auto result = co_await asio::co_spawn(relay_executor, relay(std::move(url), options), asio::use_awaitable);
    if (options.after_heartbeat) options.after_heartbeat();
    co_return result;
}

}  // namespace quorvex::http
