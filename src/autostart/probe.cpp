// One probe of a hub's status line, on a client of its own that never uses a proxy
// and never follows a redirect: a hub answers /health itself, so anything else that
// answers is not a hub.

#include "autostart/probe.hpp"

#include <chrono>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/async_io.hpp"
#include "hub_link/hub_url.hpp"
#include "net/body_text.hpp"
#include "net/http_client.hpp"

namespace quorvex::autostart {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds HEAD_LIMIT{2};
constexpr std::chrono::seconds BODY_LIMIT{2};
constexpr std::size_t BODY_SIZE_LIMIT = 64 * 1024;

// Wrapped in an optional so the race below can hold it (its losers need a default value).
asio::awaitable<std::optional<Result<net::ResponseStream>>> open_head(std::shared_ptr<net::HttpClient> client,
                                                                      net::Request request) {
    auto head = co_await client->open(std::move(request));
    co_return std::optional<Result<net::ResponseStream>>(std::move(head));
}

// The whole body, or none when it breaks off or grows past the size limit.
asio::awaitable<std::optional<std::string>> read_body(net::ResponseStream& stream) {
    std::string body;
    for (;;) {
        auto piece = co_await stream.read_some();
        if (!piece) co_return std::nullopt;
        if (piece->empty()) co_return body;
        body += *piece;
        if (body.size() > BODY_SIZE_LIMIT) co_return std::nullopt;
    }
}

asio::awaitable<std::tuple<boost::system::error_code>> after(std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto done = co_await timer.async_wait(tuple_awaitable);
    co_return done;
}

}  // namespace

asio::awaitable<HubProbe> probe_hub(std::string url, Workers workers) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    auto client = net::HttpClient::create(
        executor, {.max_idle_per_host = 0, .follow_redirects = false, .proxy = net::HttpClientSettings::Proxy::none},
        workers);

    // Arguments of the coroutines awaited below are bound first: GCC 12 mishandles temporaries there.
    auto request = net::Request::get(hub_link::status_url(url));
    auto head_race = co_await (open_head(client, std::move(request)) || after(HEAD_LIMIT));
    if (head_race.index() != 0) co_return HubProbe::NotRunning{};
    auto& head = *std::get<0>(head_race);
    if (!head) co_return HubProbe::NotRunning{};
    net::ResponseStream stream = std::move(head).value();

    auto body_race = co_await (read_body(stream) || after(BODY_LIMIT));
    if (body_race.index() != 0) co_return HubProbe::NotAHub{};
    const auto& body = std::get<0>(body_race);
    if (!body) co_return HubProbe::NotAHub{};

    const auto content_type = stream.header("Content-Type");
    auto status = hub_front::parse_status_line(net::decode_body(*body, content_type));
    if (!status) co_return HubProbe::NotAHub{};
    co_return HubProbe::Running{std::move(*status)};
}

}  // namespace quorvex::autostart
