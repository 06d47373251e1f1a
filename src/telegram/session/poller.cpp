// Each cycle asks getUpdates for what follows the last consumed update, hands
// the batch to the hub and pauses only when the offset did not move.

#include "telegram/session/poller.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async_io.hpp"
#include "log.hpp"
#include "log_targets.hpp"
#include "telegram/hub/recording.hpp"
#include "telegram/model/api_response.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::telegram {

namespace asio = boost::asio;

namespace {

// The offset after `last`; at the very top of the range it stays there rather than wrap.
std::int64_t next_offset(std::int64_t last) {
    return last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
}

// A failure that only reports our own cancellation is no failed poll: the run ends instead.
asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The message an update carries: message, else edited_message, else channel_post.
OptionalBox<RawMessage> take_message(RawUpdate& update) {
    if (update.message) return std::move(update.message);
    if (update.edited_message) return std::move(update.edited_message);
    return std::move(update.channel_post);
}

// The session's getMe, given up after `limit`: giving up cancels the lookup, which
// hands the session's permit on and stores nothing, so a later caller asks afresh.
asio::awaitable<Result<RawUser>> get_me_within(std::shared_ptr<AgentSession> session, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    auto lookup = session->get_me();
    auto deadline = sleep_for(limit);
    auto raced = co_await (std::move(lookup) || std::move(deadline));
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    co_return Error(fmt::format("no answer within {} ms", limit.count())).wrap("sending request to Telegram getMe");
}

// Hands a fetched batch to the hub, skipping what cannot be read. Returns the
// new highest update id, or an error when no update_id of the batch could be read.
Result<std::int64_t> take_batch(AgentSession& session, UpdateBatch& batch, std::int64_t last) {
    if (batch.unreadable) {
        const auto& [why, highest] = *batch.unreadable;
        log::warn(log_targets::telegram_session,
                  fmt::format("skipping a getUpdates answer that could not be read, up to update {}: {}", highest,
                              why.joined()),
                  {{"agent", session.name().str()}});
        return std::max(last, highest);
    }
    std::int64_t highest = last;
    bool any_id = false;
    for (UpdateEntry& entry : batch.entries) {
        const std::optional<std::int64_t> id = entry.update ? entry.update->update_id : entry.update_id;
        if (id) {
            any_id = true;
            highest = std::max(highest, *id);
        }
        if (!entry.update) {
            const std::string why = entry.update.error().joined();
            log::warn(log_targets::telegram_session,
                      id ? fmt::format("skipping update {}, which could not be read: {}", *id, why)
                         : fmt::format("skipping an update without a readable update_id: {}", why),
                      {{"agent", session.name().str()}});
            continue;
        }
        // Consumed already, and recorded when it first came: Telegram hands it over
        // again only when the offset cannot move past it (at the top of the range).
        if (*id <= last) continue;
        auto message = take_message(*entry.update);
        if (!message) continue;
        const std::int64_t chat_id = message->chat.id;
        ingest(*session.hub(), std::move(*message));
        session.hub()->chats().warn_if_legacy_group(chat_id);
    }
    // Nothing to advance the offset by: asking again would bring the same batch.
    if (!batch.entries.empty() && !any_id)
        return batch.entries.front().update.error().wrap(
            fmt::format("none of the {} update(s) of the getUpdates batch could be read", batch.entries.size()));
    return highest;
}

// One cycle: a request, then either the batch handed to the hub or the pause.
// False once the run has been cancelled.
asio::awaitable<bool> poll_once(AgentSession& session) {
    const std::int64_t last = session.last_update_id();
    auto batch =
        co_await call_api<UpdateBatch>(session.api(), "getUpdates", get_updates_body(last), POLL_REQUEST_TIMEOUT);
    Result<std::int64_t> highest =
        batch ? take_batch(session, *batch, last) : Result<std::int64_t>(std::move(batch).error());
    if (highest) {
        session.set_last_update_id(*highest);
        // An empty answer ends a long poll; updates that move the offset nowhere
        // would come straight back, so they wait out the pause like a failure.
        const bool brought_updates = !batch->entries.empty() || batch->unreadable;
        if (*highest > last || !brought_updates) co_return true;
        log::warn(log_targets::telegram_session,
                  fmt::format("getUpdates brought no update past {}; polling again after the pause", last),
                  {{"agent", session.name().str()}});
    } else {
        const bool stopped = co_await cancelled();
        if (stopped) co_return false;
        log::warn(log_targets::telegram_session, fmt::format("getUpdates poll failed: {}", highest.error().joined()),
                  {{"agent", session.name().str()}});
    }
    const bool slept = co_await sleep_for(session.timing().retry_delay);
    co_return slept;
}

}  // namespace

nlohmann::json get_updates_body(std::int64_t last_update_id) {
    return {{"offset", next_offset(last_update_id)},
            {"timeout", POLL_TIMEOUT_SECS},
            {"limit", POLL_LIMIT},
            {"allowed_updates", {"message", "edited_message", "channel_post"}}};
}

asio::awaitable<void> run_poller(std::shared_ptr<AgentSession> session) {
    auto me = co_await get_me_within(session, session->timing().get_me_limit);
    if (!me) {
        const bool stopped = co_await cancelled();
        if (stopped) co_return;
        log::warn(log_targets::telegram_session,
                  fmt::format("getMe failed (will retry lazily): {}", me.error().joined()),
                  {{"agent", session->name().str()}});
    }
    for (;;) {
        const bool go_on = co_await poll_once(*session);
        if (!go_on) co_return;
    }
}

}  // namespace quorvex::telegram
