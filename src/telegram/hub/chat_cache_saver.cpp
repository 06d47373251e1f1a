#include "telegram/hub/chat_cache_saver.hpp"

#include <boost/asio/this_coro.hpp>

#include "async/async_io.hpp"

namespace quorvex::telegram {

namespace asio = boost::asio;

namespace {

// A stop that landed while the saver was not waiting: the next wait would not see it.
asio::awaitable<bool> stopping() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> save_chat_cache_changes(std::shared_ptr<Hub> hub, std::chrono::steady_clock::duration interval,
                                              std::chrono::steady_clock::duration retry_delay) {
    // The stop ends the wait it finds; the write after the loop must still run.
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        // Read before the save, so a change during it is saved on the next round.
        const std::uint64_t seen = hub->chats().changes().generation();
        const bool saved = hub->chats().save_cache();
        // Changes during the pause wait for its end and are written together.
        const bool stopped = co_await stopping();
        if (stopped) break;
        const bool slept = co_await sleep_for(saved ? interval : retry_delay);
        if (!slept) break;
        if (!saved) continue;  // tried again, changed or not
        const bool stopped_after_pause = co_await stopping();
        if (stopped_after_pause) break;
        const bool changed = co_await hub->chats().changes().wait_past(seen);
        if (!changed) break;
    }
    // Stopped: what the pause held back, or a write still failing, is due now.
    hub->chats().save_cache();
}

}  // namespace quorvex::telegram
