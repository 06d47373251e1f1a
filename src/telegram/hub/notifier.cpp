#include "telegram/hub/notifier.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "wakeup.hpp"

namespace quorvex::telegram {

// The program's one wake-up mechanism, kept out of this header's includers.
struct Notifier::State {
    Wakeup wakeup;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

std::uint64_t Notifier::generation() const { return state_->wakeup.generation(); }

void Notifier::notify() { state_->wakeup.raise(); }

boost::asio::awaitable<bool> Notifier::wait_past(std::uint64_t seen) {
    // The state stays alive for the wait even if the hub goes meanwhile.
    const auto state = state_;
    const bool woken = co_await state->wakeup.wait_past(seen);
    co_return woken;
}

std::size_t Notifier::waiting() const { return state_->wakeup.waiting(); }

}  // namespace quorvex::telegram
