#include "telegram/hub/wait.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/async_io.hpp"
#include "telegram/hub/addressed.hpp"
#include "telegram/hub/queries.hpp"

namespace quorvex::telegram {

namespace asio = boost::asio;

namespace {

// The filters of one wait, the replied-to sender as `log` knows it.
bool passes_wait_filters(const StoredMessage& message, const WaitRequest& request, const MessageLog& log) {
    if (request.excluded_sender && message.from_id == request.excluded_sender) return false;
    if (request.only_from_humans && !message.from_is_human) return false;
    if (request.only_addressed && !addressed_to_me(message, request.identity, log)) return false;
    return true;
}

// Where a wait's passes stand between sleeps. Every entry up to `judged_through`
// was judged and failed, and stays failed while the log's late_senders count is
// unchanged: the filters read nothing else of the log that can change later.
struct WaitProgress {
    std::uint64_t judged_through = 0;
    std::uint64_t late_senders = 0;
};

// One pass: judges the entries in place and copies only those that pass. The
// outcome is that of judging every entry after `after` again; only entries that
// cannot have changed their verdict are skipped.
std::vector<StoredMessage> next_matches(const MessageLog& log, const WaitRequest& request, std::uint64_t after,
                                        WaitProgress& progress) {
    if (log.late_senders() != progress.late_senders) progress.judged_through = after;
    progress.late_senders = log.late_senders();
    std::vector<StoredMessage> matches;
    for (auto it = log.after(progress.judged_through); it != log.messages().end(); ++it) {
        if (request.chat_id && it->chat_id != *request.chat_id) continue;
        if (it->is_announcement() || !passes_wait_filters(*it, request, log)) continue;
        matches.push_back(*it);
    }
    progress.judged_through = std::max(progress.judged_through, log.next_seq() - 1);
    return matches;
}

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
    if (request.identity) listening.emplace(start_listening(hub->listening(), request.identity->id));

    const std::uint64_t after = request.after_seq.value_or(newest_seq(*hub));
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    // The pass's only state across a sleep: two numbers, never messages.
    WaitProgress progress{.judged_through = after};
    while (true) {
        // Read before the log, so an append after the read still ends the sleep below.
        const std::uint64_t seen = hub->new_message().generation();
        {
            auto matches =
                hub->log().with([&](const MessageLog& log) { return next_matches(log, request, after, progress); });
            if (!matches.empty()) co_return matches;
        }
        const auto remaining = deadline - std::chrono::steady_clock::now();
        if (remaining <= std::chrono::steady_clock::duration::zero()) co_return std::vector<StoredMessage>{};
        co_await sleep_until_woken(*hub, seen, remaining);
        // A cancelled call stops here (its answer is dropped); the guard releases the mark.
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::vector<StoredMessage>{};
    }
}

}  // namespace quorvex::telegram
