#pragma once
// A slot that an asynchronous producer fills at most once. Callers that find it
// empty take turns at a single permit; the holder runs the producer. A failure
// leaves the slot empty, so the next caller in line (or a later one) tries
// again. A caller cancelled while it waits for the permit leaves the queue and
// gives up nothing; one cancelled while holding it hands it on as it unwinds.

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "result.hpp"

namespace quorvex::telegram {

template <class T>
class OnceCell {
public:
    explicit OnceCell(boost::asio::any_io_executor executor) : permit_(std::move(executor), 1) {
        // The one permit sits in the channel's buffer until someone takes it.
        permit_.try_send(boost::system::error_code{});
    }
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    // The stored value, when the slot is filled.
    std::optional<T> peek() const {
        std::scoped_lock lock{mutex_};
        return value_;
    }

    // The stored value, or the outcome of `fill` (a callable returning
    // awaitable<Result<T>>) run while holding the permit. The cell must outlive
    // the call: callers keep its owner alive across the co_await.
    template <class Fill>
    boost::asio::awaitable<Result<T>> get_or_fill(Fill fill) {
        if (auto stored = peek()) co_return std::move(*stored);
        auto [ec] = co_await permit_.async_receive(
            boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return Error("the wait for a lookup already under way was cancelled");
        PermitGuard guard{permit_};
        // Whoever held the permit before may have filled the slot meanwhile.
        if (auto stored = peek()) co_return std::move(*stored);
        Result<T> made = co_await fill();
        if (made) {
            std::scoped_lock lock{mutex_};
            value_ = *made;
        }
        co_return made;
    }

private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // Puts the permit back for the next waiter however the holder leaves.
    struct PermitGuard {
        Channel& channel;
        ~PermitGuard() { channel.try_send(boost::system::error_code{}); }
    };

    mutable std::mutex mutex_;
    std::optional<T> value_;
    Channel permit_;
};

}  // namespace quorvex::telegram
