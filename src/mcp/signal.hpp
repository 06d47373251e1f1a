#pragma once
// A wake-up that any thread may raise and one coroutine awaits. Raising it
// while nobody waits is remembered once, so a wait never misses a change;
// waiters re-check their condition after waking.
//
// Left for the HTTP server transport alone; every other wait is on Wakeup.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvex::mcp {

class Signal {
public:
    explicit Signal(boost::asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

    void raise() { channel_.try_send(boost::system::error_code{}); }

    // Returns false when the wait was cancelled.
    boost::asio::awaitable<bool> wait() {
        auto [ec] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !ec;
    }

    void close() { channel_.close(); }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace quorvex::mcp
