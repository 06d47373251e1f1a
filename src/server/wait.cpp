/*
 * Waits for new hub messages that pass a sender and addressing filter. filter_wait_matches drops
 * what the filter rejects. wait_for_messages loops: it reads the hub's log after a start seq and
 * returns the first non-empty set of matches, or else sleeps until the hub's new-message
 * generation moves or the deadline comes. wait_for_reply_as checks the bot-streak limit and the
 * agent's identity, then builds a WaitRequest for wait_for_messages. Reading the generation before
 * each log query is what lets the sleep end on an append made between the query and the sleep.
 */
#include "server/wait.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "telegram/hub/addressed.hpp"

namespace quorvex::server {

namespace asio = boost::asio;
using telegram::StoredMessage;

std::vector<StoredMessage> filter_wait_matches(std::vector<StoredMessage> candidates, const WaitFilter& filter,
                                               const telegram::SenderIndex* senders) {
    // Stands in when the caller passes no index, so addressed_to_me always gets a reference.
    static const telegram::SenderIndex no_senders;
    std::erase_if(candidates, [&](const StoredMessage& message) {
        // The has-value test comes first, so an unset excluded_sender drops nothing.
        if (filter.excluded_sender && message.from_id == filter.excluded_sender) return true;
        if (filter.only_from_humans && !message.from_is_human) return true;
        if (filter.only_addressed &&
            !telegram::addressed_to_me(message, filter.identity, senders ? *senders : no_senders))
            return true;
        return false;
    });
    return candidates;
}

namespace {

// Sleeps until the hub's generation passes `seen` or `remaining` has elapsed.
asio::awaitable<void> sleep_until_woken(telegram::Hub& hub, std::uint64_t seen,
                                        std::chrono::steady_clock::duration remaining) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, remaining);
    // Whichever finishes first cancels the other: a generation past seen, or the timer after
    // remaining.
    co_await (hub.new_message().wait_past(seen) ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

}  // namespace

asio::awaitable<std::vector<StoredMessage>> wait_for_messages(std::shared_ptr<telegram::Hub> hub,
                                                              WaitRequest request) {
    // Released on every way out, cancellation and the session's end included.
    std::optional<telegram::ListeningGuard> listening;
    // The listening mark needs the agent's id, so a wait with no known identity holds none.
    if (request.filter.identity) listening.emplace(hub->start_listening(request.filter.identity->id));

    // Without after_seq the wait starts at the hub's newest seq at the moment of the call. For
    // example, if the newest is 40, only messages after 40 count.
    const std::uint64_t after = request.after_seq.value_or(hub->newest_seq());
    // One deadline for the whole loop: each pass sleeps only the time left, so repeated wake-ups
    // by messages that don't match never stretch the total.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    while (true) {
        // Read before the log, so an append after the read still ends the sleep below.
        const std::uint64_t seen = hub->new_message().generation();
        auto candidates = hub->query(request.chat_id, after, false);
        std::optional<telegram::SenderIndex> senders;
        // The sender index is fetched only when only_addressed needs it and there are candidates
        // to check.
        if (request.filter.only_addressed && !candidates.empty()) senders = hub->sender_index();
        auto matches = filter_wait_matches(std::move(candidates), request.filter, senders ? &*senders : nullptr);
        if (!matches.empty()) co_return matches;
        const auto remaining = deadline - std::chrono::steady_clock::now();
        // Checked after the query, so a wait with a zero time-out still returns matches that are
        // already there.
        if (remaining <= std::chrono::steady_clock::duration::zero()) co_return std::vector<StoredMessage>{};
        co_await sleep_until_woken(*hub, seen, remaining);
        // A cancelled call stops here (its answer is dropped); the guard releases the mark.
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::vector<StoredMessage>{};
    }
}

asio::awaitable<Result<std::vector<StoredMessage>>> wait_for_reply_as(std::shared_ptr<telegram::AgentSession> session,
                                                                      ReplyWait wait) {
    // Same refusals, in the same order, as tools::wait_for_reply: the bot streak first, then the
    // identity.
    if (session->hub()->bot_streak_exceeded(wait.chat_id))
        co_return Error(fmt::format(
            "the last {} messages in this chat were all from bots, with no person in between. Refusing to wait for "
            "more, because this is how two agents talk each other in circles indefinitely. End your turn, or send "
            "one message summarizing where things stand and what you need a human to decide. Waiting is allowed "
            "again as soon as a person says something.",
            telegram::BOT_STREAK_LIMIT));
    auto identity = co_await session->identity();
    if (!identity && (wait.exclude_own_messages || wait.only_addressed))
        co_return Error(
            "this bot's own identity is unknown (getMe has not succeeded — check the token and network), so "
            "`exclude_own_messages` and `only_addressed` cannot be applied. Retry, or set both to false to wait on "
            "all traffic in the chat.");
    WaitRequest request;
    request.chat_id = wait.chat_id;
    request.after_seq = wait.after_seq;
    request.timeout = wait.timeout;
    request.filter.only_addressed = wait.only_addressed;
    request.filter.only_from_humans = wait.only_from_humans;
    // The check above guarantees an identity whenever exclude_own_messages is true, so the
    // exclusion always gets the bot's id.
    if (identity && wait.exclude_own_messages) request.filter.excluded_sender = identity->id;
    request.filter.identity = std::move(identity);
    co_return co_await wait_for_messages(session->hub(), std::move(request));
}

}  // namespace quorvex::server
