#pragma once
// How the program awaits Asio: every operation completes as an awaitable that
// yields a tuple with the error code first, so a failure or a cancellation comes
// back as a value and never as an exception. The I/O objects below have that
// token as their default; `tuple_awaitable` is the token for a one-off call on
// any other object, and `sleep_for` is the one pause.
//
// GCC 12 miscompiles a `co_await` inside an `if` or `while` condition or behind a
// cast, and `co_return co_await f(...)` when an argument is a temporary lambda. So
// every awaited result is bound to a local first, and a coroutine that hands on
// what it awaited writes `auto x = co_await f(); co_return x;` on two lines.

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace quorvex {

using TupleAwaitable = boost::asio::as_tuple_t<boost::asio::use_awaitable_t<>>;
using TupleExecutor = TupleAwaitable::executor_with_default<boost::asio::any_io_executor>;

inline constexpr TupleAwaitable tuple_awaitable{};

using TupleTimer = TupleAwaitable::as_default_on_t<boost::asio::steady_timer>;
using TupleStream = boost::beast::basic_stream<boost::asio::ip::tcp, TupleExecutor>;

// Waits `duration` on the calling coroutine's executor: true once it has passed,
// false when the coroutine was cancelled first (the runtime shutting down, a
// supervisor stopping its task).
inline boost::asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration) {
    TupleTimer timer{co_await boost::asio::this_coro::executor, duration};
    auto [ec] = co_await timer.async_wait();
    co_return !ec;
}

}  // namespace quorvex
