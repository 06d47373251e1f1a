#include "http/body_reading.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

namespace quorvex::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

// When a body that has `arrived` bytes after `start` falls behind the minimum
// rate: the grace, then one second for every `min_body_rate` bytes.
std::chrono::steady_clock::time_point rate_deadline(std::chrono::steady_clock::time_point start, std::uint64_t arrived,
                                                    const ServerOptions& options) {
    const auto grace_end = start + options.body_rate_grace;
    if (options.min_body_rate == 0) return std::chrono::steady_clock::time_point::max();
    return grace_end + std::chrono::microseconds(arrived * 1'000'000 / options.min_body_rate);
}

// A body on its way, as the timer that watches its rate sees it. Shared with
// the timer's handler, which may run after the read has ended.
struct BodyLag {
    std::chrono::steady_clock::time_point start;  // when the body began to be waited for
    std::uint64_t arrived = 0;                    // its bytes read so far
    bool reading = true;
    bool fell_behind = false;
};

// When the body must have arrived in full, or have kept the minimum rate so far.
std::chrono::steady_clock::time_point body_deadline(const BodyLag& lag, const ServerOptions& options) {
    return std::min(lag.start + options.body_timeout, rate_deadline(lag.start, lag.arrived, options));
}

// One timer for the whole body, woken only at its deadline: there it looks
// again, and either waits on to the deadline of what has arrived since, or
// cuts the pending read off. Not the stream's time-out, which closes the
// socket: a body that falls behind is still answered.
void watch_body_rate(std::shared_ptr<BodyLag> lag, TupleTimer& timer, TupleStream& stream,
                     const ServerOptions& options) {
    timer.expires_at(body_deadline(*lag, options));
    timer.async_wait([lag, &timer, &stream, &options](const boost::system::error_code& ec) {
        if (ec || !lag->reading) return;  // the read ended first; the stream may be gone by now
        if (std::chrono::steady_clock::now() < body_deadline(*lag, options))
            return watch_body_rate(lag, timer, stream, options);
        lag->fell_behind = true;
        boost::system::error_code ignored;
        stream.socket().cancel(ignored);
    });
}

}  // namespace

// Reads the rest of a request whose head was taken: its body within the body
// time-out and at the minimum rate, its bytes held in `share` as they arrive.
asio::awaitable<Result<void, ReadEnd>> read_body(TupleStream& stream, beast::flat_buffer& buffer, Parser& parser,
                                                 ByteBudget::Share& share, const ServerOptions& options) {
    parser.eager(true);
    if (auto parsed = parse_buffered(parser, buffer); !parsed) co_return parsed.error();
    if (!share.grow_to(parser.get().body().size())) co_return ReadEnd::over_budget;
    if (parser.is_done()) co_return Result<void, ReadEnd>{};
    if (expects_continue(parser.get())) {
        static constexpr std::string_view GO_ON = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(GO_ON));
        if (ec) co_return ReadEnd::closed;
    }
    stream.expires_never();
    const auto lag = std::make_shared<BodyLag>();
    lag->start = std::chrono::steady_clock::now();
    lag->arrived = parser.get().body().size();
    TupleTimer timer{stream.get_executor()};
    watch_body_rate(lag, timer, stream, options);
    // What the parser leaves in the buffer is a chunk's header line or the trailers
    // being waited for: no body, so neither the budget nor the body limit counts it,
    // and a read goes on until such a line ends. It is held to the head's limit.
    const std::size_t unbounded = buffer.max_size();
    buffer.max_size(buffer.size() + options.head_limit);
    Result<void, ReadEnd> outcome;
    while (!parser.is_done()) {
        auto [ec, n] = co_await bhttp::async_read_some(stream.socket(), buffer, parser);
        lag->arrived = parser.get().body().size();
        if (lag->fell_behind) {
            // The timer may have judged just before this read's bytes were counted.
            if (ec || std::chrono::steady_clock::now() >= body_deadline(*lag, options)) {
                outcome = ReadEnd::too_slow;
                break;
            }
            lag->fell_behind = false;
            watch_body_rate(lag, timer, stream, options);
        }
        if (ec) {
            outcome = classify(ec);
            break;
        }
        if (!share.grow_to(lag->arrived)) {
            outcome = ReadEnd::over_budget;
            break;
        }
    }
    buffer.max_size(unbounded);
    lag->reading = false;
    timer.cancel();
    co_return outcome;
}

}  // namespace quorvex::http
