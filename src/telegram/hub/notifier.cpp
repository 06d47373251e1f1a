#include "telegram/hub/notifier.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quorvex::telegram {

namespace {

struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(boost::system::error_code ec) = 0;
};

// The handler completes on the executor of the coroutine that waits, one of the
// runtime's, never inside notify()'s caller.
template <class Handler>
struct WaiterFor final : Waiter {
    WaiterFor(Handler h, boost::asio::any_io_executor executor) : handler(std::move(h)), work(std::move(executor)) {}

    void complete(boost::system::error_code ec) override {
        auto executor = work.get_executor();
        boost::asio::post(executor, [h = std::move(handler), ec]() mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(h);
            if (slot.is_connected()) slot.clear();
            std::move(h)(ec);
        });
        work.reset();
    }

    Handler handler;
    boost::asio::executor_work_guard<boost::asio::any_io_executor> work;
};

}  // namespace

struct Notifier::State {
    std::atomic<std::uint64_t> generation{0};
    mutable std::mutex mutex;
    std::uint64_t next_id = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<Waiter>> waiters;

    // Removes one waiter; the caller completes it after unlocking.
    std::unique_ptr<Waiter> take(std::uint64_t id) {
        std::scoped_lock lock{mutex};
        auto it = waiters.find(id);
        if (it == waiters.end()) return nullptr;
        auto waiter = std::move(it->second);
        waiters.erase(it);
        return waiter;
    }

    // Initiates start_wait. Signature: void(error_code).
    template <class Token>
    static auto async_wait_past(const std::shared_ptr<State>& state, std::uint64_t seen,
                                boost::asio::any_io_executor executor, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [state](auto handler, std::uint64_t seen_value, boost::asio::any_io_executor on) {
                start_wait(state, std::move(handler), seen_value, std::move(on));
            },
            token, seen, std::move(executor));
    }

    // Completes with success once the generation has passed `seen` (at once when
    // it already has), or with operation_aborted when the handler's cancellation
    // slot is emitted first.
    template <class Handler>
    static void start_wait(const std::shared_ptr<State>& state, Handler handler, std::uint64_t seen,
                           boost::asio::any_io_executor executor) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_ptr<Waiter> waiter = std::make_unique<WaiterFor<Handler>>(std::move(handler), std::move(executor));
        std::uint64_t id = 0;
        {
            std::scoped_lock lock{state->mutex};
            id = state->next_id++;
        }
        // The slot is armed before the waiter is listed, so a completion posted by
        // notify() (which clears the slot) always comes after this assignment.
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<State>(state), id](boost::asio::cancellation_type) {
                auto locked = weak.lock();
                if (!locked) return;
                if (auto taken = locked->take(id)) taken->complete(boost::asio::error::operation_aborted);
            });
        }
        {
            std::scoped_lock lock{state->mutex};
            // notify() moves the generation under this same lock, so a signal is
            // either seen here or finds the waiter listed.
            if (state->generation.load(std::memory_order_acquire) <= seen)
                state->waiters.try_emplace(id, std::move(waiter));
        }
        if (waiter) waiter->complete({});
    }
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

std::uint64_t Notifier::generation() const { return state_->generation.load(std::memory_order_acquire); }

void Notifier::notify() {
    std::unordered_map<std::uint64_t, std::unique_ptr<Waiter>> woken;
    {
        std::scoped_lock lock{state_->mutex};
        state_->generation.fetch_add(1, std::memory_order_acq_rel);
        woken.swap(state_->waiters);
    }
    for (auto& [id, waiter] : woken) waiter->complete({});
}

boost::asio::awaitable<bool> Notifier::wait_past(std::uint64_t seen) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto [ec] = co_await State::async_wait_past(state_, seen, std::move(executor),
                                                boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

std::size_t Notifier::waiting() const {
    std::scoped_lock lock{state_->mutex};
    return state_->waiters.size();
}

}  // namespace quorvex::telegram
