#include "telegram/hub/wait.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async_io.hpp"
#include "telegram/hub/addressed.hpp"

namespace quorvex::telegram {

namespace asio = boost::asio;

std::vector<StoredMessage> filter_wait_matches(std::vector<StoredMessage> candidates, const WaitRequest& request,
                                               const SenderIndex* senders) {
    static const SenderIndex no_senders;
    std::erase_if(candidates, [&](const StoredMessage& message) {
        if (request.excluded_sender && message.from_id == request.excluded_sender) return true;
        if (request.only_from_humans && !message.from_is_human) return true;
        if (request.only_addressed && !addressed_to_me(message, request.identity, senders ? *senders : no_senders))
            return true;
        return false;
    });
    return candidates;
}

namespace {

// Sleeps until the hub's generation passes `seen` or `remaining` has elapsed.
asio::awaitable<void> sleep_until_woken(Hub& hub, std::uint64_t seen, std::chrono::steady_clock::duration remaining) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, remaining);
    co_await (hub.new_message().wait_past(seen) || timer.async_wait(tuple_awaitable));
}

}  // namespace

asio::awaitable<std::vector<StoredMessage>> wait_for_messages(std::shared_ptr<Hub> hub, WaitRequest request) {
    // Released on every way out, cancellation and the session's end included.
    std::optional<ListeningGuard> listening;
    if (request.identity) listening.emplace(hub->start_listening(request.identity->id));

    const std::uint64_t after = request.after_seq.value_or(hub->newest_seq());
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    while (true) {
        // Read before the log, so an append after the read still ends the sleep below.
        const std::uint64_t seen = hub->new_message().generation();
        auto candidates = hub->query(request.chat_id, after, false);
        std::optional<SenderIndex> senders;
        if (request.only_addressed && !candidates.empty()) senders = hub->sender_index();
        auto matches = filter_wait_matches(std::move(candidates), request, senders ? &*senders : nullptr);
        if (!matches.empty()) co_return matches;
        const auto remaining = deadline - std::chrono::steady_clock::now();
        if (remaining <= std::chrono::steady_clock::duration::zero()) co_return std::vector<StoredMessage>{};
        co_await sleep_until_woken(*hub, seen, remaining);
        // A cancelled call stops here (its answer is dropped); the guard releases the mark.
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::vector<StoredMessage>{};
    }
}

}  // namespace quorvex::telegram
