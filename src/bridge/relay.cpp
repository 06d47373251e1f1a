#include "bridge/relay.hpp"

#include <unistd.h>

#include <random>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async_io.hpp"
#include "bridge/url_origin.hpp"
#include "hub_link/protocol.hpp"
#include "log.hpp"
#include "log_targets.hpp"
#include "mcp/http_client_transport.hpp"
#include "mcp/payload_json.hpp"
#include "mcp/stdio_transport.hpp"
#include "wakeup.hpp"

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

// What the relay relies on, in its own rules and in the two transports it drives:
//
// - One event at a time. Each pass waits for the first ready event, handles it to
//   completion (its send included) and only then looks again; what arrives
//   meanwhile waits in the transports. The events: the stdio side's next message
//   or end, while standard input is open; the hub side's next message, end or
//   failure; the drain timer, once standard input has ended.
// - No event has priority over another (FairOrder), and after the end of input
//   500 ms without a hub message end the relay (DrainTimer).
// - A look never waits: poll_receive() on either side takes only what is there.
//   Once a read has emptied standard input, the stdio side reads again only after
//   when_readable() has seen it ready; so the relay arms that watch before it
//   waits, one at a time. Its callback runs on the stdio side's executor, which
//   is the relay's.
// - The hub side runs its arrival hook after the payload, the end or the failure
//   is in its inbox, with no lock of its own held, on the thread that took it and
//   outside the HTTP client's callbacks: so the hook may raise_here(), and a look
//   after the raise finds what it announced. Its end and its failure stay: every
//   later look reports them again.
// - Every raise comes after what it announces and the relay reads the generation
//   before it looks, so a raise between a look and the wait is never lost.
// - The stdio side's send completes once the line is written, the hub side's once
//   the hub has taken the message. Closing the stdio side first writes what is queued.
// - The relay, the stdio side, the drain timer and the heartbeat share one serial
//   executor; only the hub side's readers may run on another thread (the HTTP
//   client's), and they reach the relay through the arrival hook alone.

// What the relay waits for, raised from whichever thread sees it. The relay runs
// on the thread that raises it, so a message goes from one side to the other
// without a hop to another thread.
struct Readiness {
    Wakeup raised;
    bool watching_stdin = false;   // the relay's executor only
    std::uint64_t timer_pass = 0;  // the pass whose drain timer fired; the relay's executor only
};

struct Event {
    // The cyclic order of the fairness rule.
    enum class Source : unsigned { stdio, hub, timer } source = Source::timer;
    std::optional<mcp::Payload> payload{};  // none: that side has ended
    std::optional<Error> failure{};         // the hub side has failed
};

// The fairness rule: each pass draws a random start, and every look of that pass
// goes round the events in their cyclic order (stdio, hub, timer) from it; the
// first ready one is taken.
class FairOrder {
public:
    void next_pass() { first_ = static_cast<unsigned>(random_() % 3); }

    template <typename Look>
    std::optional<Event> first_ready(Look&& look) const {
        for (unsigned k = 0; k < 3; ++k)
            if (auto event = look(static_cast<Event::Source>((first_ + k) % 3))) return event;
        return std::nullopt;
    }

private:
    std::minstd_rand random_{std::random_device{}()};
    unsigned first_ = 0;
};

// The drain after the end of input: each pass then arms a fresh timer, so that it
// measures from the moment the previous event was fully handled, and the relay
// ends when it fires first. A timer knows its pass, so an earlier one that fired
// late ends nothing.
class DrainTimer {
public:
    DrainTimer(asio::any_io_executor executor, std::chrono::milliseconds drain, std::shared_ptr<Readiness> ready)
        : executor_(std::move(executor)), drain_(drain), ready_(std::move(ready)) {}

    void arm(std::uint64_t pass) {
        timer_.emplace(executor_, drain_);
        timer_->async_wait([ready = ready_, pass](boost::system::error_code ec) {
            if (ec) return;
            ready->timer_pass = pass;
            ready->raised.raise_here();
        });
    }
    bool fired(std::uint64_t pass) const { return ready_->timer_pass == pass; }
    void disarm() {
        if (!timer_) return;
        timer_->cancel();
        timer_.reset();
    }

private:
    asio::any_io_executor executor_;
    std::chrono::milliseconds drain_;
    std::shared_ptr<Readiness> ready_;
    std::optional<asio::steady_timer> timer_;
};

// The two sides and what tells the relay that one of them may have something.
struct Sides {
    std::shared_ptr<mcp::StdioTransport> stdio;
    std::shared_ptr<mcp::HttpClientTransport> hub_side;
    std::shared_ptr<Readiness> ready;
    bool stdin_open = true;

    // One look at one event, without waiting.
    std::optional<Event> look(Event::Source source, bool drain_fired) {
        switch (source) {
            case Event::Source::stdio: {
                if (!stdin_open) return std::nullopt;
                auto polled = stdio->poll_receive();
                if (!polled) return Event{Event::Source::stdio};  // a read error is the end of that side
                if (polled->waits) return std::nullopt;
                return Event{Event::Source::stdio, std::move(polled->payload)};
            }
            case Event::Source::hub: {
                auto polled = hub_side->poll_receive();
                if (polled.waits) return std::nullopt;
                return Event{Event::Source::hub, std::move(polled.payload), std::move(polled.failure)};
            }
            case Event::Source::timer:
                if (stdin_open || !drain_fired) return std::nullopt;
                return Event{Event::Source::timer};
        }
        return std::nullopt;
    }

    // Stdin is watched only while the relay waits, so that input which comes while it
    // works is simply read on its next look, by the thread that has the relay.
    void watch_stdin() {
        if (!stdin_open || ready->watching_stdin) return;
        ready->watching_stdin = true;
        stdio->when_readable([ready = ready] {
            ready->watching_stdin = false;
            ready->raised.raise_here();
        });
    }
};

// The relay proper; runs on one serial executor with the stdio side, the timer and the heartbeat.
asio::awaitable<Result<void>> relay(std::string url, RelayOptions options) {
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

    auto ready = std::make_shared<Readiness>();
    hub_side->on_arrival([ready] { ready->raised.raise_here(); });
    Sides sides{.stdio = stdio, .hub_side = hub_side, .ready = ready};
    FairOrder order;
    DrainTimer drain{executor, options.drain, ready};

    for (std::uint64_t pass = 1;; ++pass) {
        if (!sides.stdin_open) drain.arm(pass);
        order.next_pass();
        std::optional<Event> event;
        for (;;) {
            const auto seen = ready->raised.generation();  // before looking, so no raise slips between
            event = order.first_ready([&](Event::Source source) { return sides.look(source, drain.fired(pass)); });
            if (event) break;
            sides.watch_stdin();
            const bool woken = co_await ready->raised.wait_past(seen);
            if (!woken) co_return Error("the relay was cancelled").wrap("relaying between stdio and the hub");
        }
        drain.disarm();

        if (event->source == Event::Source::timer) break;  // the drain ran out: a normal end
        if (event->source == Event::Source::stdio) {
            if (!event->payload) {
                sides.stdin_open = false;  // standard input is not read again
                continue;
            }
            auto sent = co_await hub_side->send(mcp::payload_json(*event->payload));
            if (!sent) co_return std::move(sent).error().wrap(fmt::format("forwarding a request to {}", url));
            continue;
        }
        // The hub side fails only while it carries the answers to what was forwarded.
        if (event->failure) co_return std::move(*event->failure).wrap(fmt::format("forwarding a request to {}", url));
        if (!event->payload) break;  // the hub side ended: a normal end
        auto written = co_await stdio->send(mcp::payload_json(*event->payload));
        if (!written) co_return std::move(written).error().wrap("writing a hub response to stdout");
    }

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
    auto result = co_await asio::co_spawn(relay_executor, relay(std::move(url), options), asio::use_awaitable);
    if (options.after_heartbeat) options.after_heartbeat();
    co_return result;
}

}  // namespace quorvex::bridge
