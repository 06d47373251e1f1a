#include "telegram/hub/chat_cache_saver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "async_io.hpp"

namespace quorvex::telegram {

namespace asio = boost::asio;

asio::awaitable<void> save_chat_cache_changes(std::shared_ptr<Hub> hub, std::chrono::steady_clock::duration interval) {
    for (;;) {
        // Read before the save, so a change during it is saved on the next round.
        const std::uint64_t seen = hub->chats().changes().generation();
        hub->chats().save_cache();
        // Changes during the pause wait for its end and are written together.
        const bool slept = co_await sleep_for(interval);
        if (!slept) co_return;
        const bool changed = co_await hub->chats().changes().wait_past(seen);
        if (!changed) co_return;
    }
}

void spawn_chat_cache_saver(const Workers& workers, const asio::any_io_executor& fallback, std::shared_ptr<Hub> hub) {
    asio::co_spawn(workers.serial(workers.next(fallback)), save_chat_cache_changes(std::move(hub)), asio::detached);
}

}  // namespace quorvex::telegram
