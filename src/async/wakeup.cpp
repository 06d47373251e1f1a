#include "async/wakeup.hpp"

#include <algorithm>
#include <unordered_set>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvex {

namespace asio = boost::asio;

class WaitRegistry;

// Links a waiter with its cancellation handler, which may outlive it.
struct Ticket {
    std::mutex mutex;
    Wakeup::Waiter* waiter = nullptr;
};

// One suspended wait. Whoever takes it off its Wakeup's list (a raise, a
// cancellation, the shutdown) completes or drops it, and so frees it.
struct Wakeup::Waiter {
    virtual ~Waiter() = default;
    // Resumes the coroutine with `woken`: on this thread where it may (`here`), else later.
    virtual void complete(bool woken, bool here) = 0;
    // Destroys the coroutine without resuming it.
    virtual void drop() = 0;

    Wakeup* owner = nullptr;
    WaitRegistry* registry = nullptr;
    std::shared_ptr<Ticket> ticket = std::make_shared<Ticket>();

    // Unlinks the cancellation handler; the caller has taken the waiter.
    void detach() {
        std::scoped_lock lock{ticket->mutex};
        ticket->waiter = nullptr;
    }
};

// The waits of one execution context, so that its shutdown destroys those
// still pending, as it destroys its own operations.
class WaitRegistry final : public asio::execution_context::service {
public:
    using key_type = WaitRegistry;
    static inline asio::execution_context::id id;

    explicit WaitRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

    void add(Wakeup::Waiter* waiter) {
        std::scoped_lock lock{mutex_};
        waiters_.insert(waiter);
    }
    void remove(Wakeup::Waiter* waiter) {
        std::scoped_lock lock{mutex_};
        waiters_.erase(waiter);
    }

private:
    void shutdown() override {
        for (;;) {
            Wakeup::Waiter* waiter = nullptr;
            {
                std::scoped_lock lock{mutex_};
                if (waiters_.empty()) return;
                waiter = *waiters_.begin();
                waiters_.erase(waiters_.begin());
            }
            if (!waiter->owner->take(waiter)) continue;
            waiter->detach();
            waiter->drop();
        }
    }

    std::mutex mutex_;
    std::unordered_set<Wakeup::Waiter*> waiters_;
};

namespace {

struct CancelWait {
    std::shared_ptr<Ticket> ticket;
    void operator()(asio::cancellation_type) const {
        Wakeup::Waiter* taken = nullptr;
        {
            std::scoped_lock lock{ticket->mutex};
            Wakeup::Waiter* waiter = std::exchange(ticket->waiter, nullptr);
            // Held under the ticket's lock, a waiter on the list cannot be freed meanwhile.
            if (waiter && waiter->owner->take(waiter)) taken = waiter;
        }
        if (!taken) return;
        taken->registry->remove(taken);
        taken->complete(false, false);
    }
};

template <typename Handler>
class WaiterOf final : public Wakeup::Waiter {
public:
    explicit WaiterOf(Handler handler)
        : handler_(std::move(handler)),
          work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

    void complete(bool woken, bool here) override {
        auto resume = [handler = std::move(handler_), woken]() mutable { std::move(handler)(woken); };
        auto work = std::move(work_);
        delete this;
        if (here)
            asio::dispatch(work, std::move(resume));
        else
            asio::post(work, std::move(resume));
    }

    void drop() override {
        auto handler = std::move(handler_);
        auto work = std::move(work_);
        delete this;
    }

private:
    Handler handler_;
    asio::any_io_executor work_;
};

}  // namespace

Wakeup::~Wakeup() {
    // Only a shutdown leaves waiters here: they go with the coroutines being destroyed.
    std::vector<Waiter*> left;
    {
        std::scoped_lock lock{mutex_};
        left.swap(waiting_);
    }
    for (auto* waiter : left) {
        waiter->registry->remove(waiter);
        waiter->detach();
        waiter->drop();
    }
}

std::uint64_t Wakeup::generation() const {
    std::scoped_lock lock{mutex_};
    return generation_;
}

std::size_t Wakeup::waiting() const {
    std::scoped_lock lock{mutex_};
    return waiting_.size();
}

void Wakeup::raise() { wake(false); }

void Wakeup::raise_here() { wake(true); }

void Wakeup::wake(bool here) {
    std::vector<Waiter*> woken;
    {
        std::scoped_lock lock{mutex_};
        ++generation_;
        woken.swap(waiting_);
    }
    for (auto* waiter : woken) {
        waiter->registry->remove(waiter);
        waiter->detach();
        waiter->complete(true, here);
    }
}

bool Wakeup::take(Waiter* waiter) {
    std::scoped_lock lock{mutex_};
    const auto it = std::find(waiting_.begin(), waiting_.end(), waiter);
    if (it == waiting_.end()) return false;
    waiting_.erase(it);
    return true;
}

asio::awaitable<bool> Wakeup::wait_past(std::uint64_t seen) {
    if (generation() != seen) co_return true;
    auto enrol = [this, seen](auto handler) {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto& registry = asio::use_service<WaitRegistry>(
            asio::query(asio::get_associated_executor(handler), asio::execution::context));
        auto* waiter = new WaiterOf<Handler>(std::move(handler));
        waiter->owner = this;
        waiter->registry = &registry;
        waiter->ticket->waiter = waiter;
        if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{waiter->ticket});
        registry.add(waiter);  // before the list, so a raise never finds it unregistered
        bool passed = false;
        {
            std::scoped_lock lock{mutex_};
            passed = generation_ != seen;
            if (!passed) waiting_.push_back(waiter);
        }
        if (!passed) return;
        registry.remove(waiter);
        waiter->detach();
        waiter->complete(true, false);  // never inside the initiation
    };
    const bool woken =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(enrol, asio::use_awaitable);
    co_return woken;
}

}  // namespace quorvex
