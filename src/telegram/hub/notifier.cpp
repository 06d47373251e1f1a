#include "telegram/hub/notifier.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quorvex::telegram {

namespace {

struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(boost::system::error_code ec) = 0;
};

template <class Handler>
struct WaiterFor final : Waiter {
    using Executor = boost::asio::associated_executor_t<Handler, boost::asio::system_executor>;

    explicit WaiterFor(Handler h)
        : handler(std::move(h)), work(boost::asio::get_associated_executor(handler, boost::asio::system_executor{})) {}

    void complete(boost::system::error_code ec) override {
        auto executor = work.get_executor();
        // The handler runs on its own executor, never inside notify()'s caller.
        boost::asio::post(executor, [h = std::move(handler), ec]() mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(h);
            if (slot.is_connected()) slot.clear();
            std::move(h)(ec);
        });
        work.reset();
    }

    Handler handler;
    boost::asio::executor_work_guard<Executor> work;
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
    static auto async_wait_past(const std::shared_ptr<State>& state, std::uint64_t seen, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [state](auto handler, std::uint64_t seen_value) { start_wait(state, std::move(handler), seen_value); },
            token, seen);
    }

    // Completes with success once the generation has passed `seen` (at once when
    // it already has), or with operation_aborted when the handler's cancellation
    // slot is emitted first.
    template <class Handler>
    static void start_wait(const std::shared_ptr<State>& state, Handler handler, std::uint64_t seen) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_ptr<Waiter> waiter = std::make_unique<WaiterFor<Handler>>(std::move(handler));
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
    auto [ec] = co_await State::async_wait_past(state_, seen, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

std::size_t Notifier::waiting() const {
    std::scoped_lock lock{state_->mutex};
    return state_->waiters.size();
}

}  // namespace quorvex::telegram
