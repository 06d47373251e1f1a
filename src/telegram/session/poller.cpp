// Each cycle asks getUpdates for what follows the last consumed update, hands
// the batch to the hub and pauses only when the offset did not move, when the
// request failed, or when an empty answer came back without a long poll.

#include "telegram/session/poller.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async/async_io.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "logging/repeated_warning.hpp"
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

// What one run of the poller keeps from one cycle to the next.
struct PollRun {
    // Whether the next request sends the offset, which confirms every update up
    // to the last one consumed. Once a request with it has come back empty,
    // nothing is left to confirm, and a request without one brings the earliest
    // update the server still holds, whatever its id: after a quiet week
    // Telegram may restart its ids below ours, and hold those back from an
    // offset past them.
    bool send_offset = true;
    // Failed cycles, logged once per cause and then summarised.
    RepeatedWarning trouble{"getUpdates"};
};

void warn(const AgentSession& session, const std::string& text) {
    log::warn(log_targets::TELEGRAM_SESSION, text, {{"agent", session.name().str()}});
}

void fail(const AgentSession& session, PollRun& run, std::string_view cause, std::string text) {
    auto line = run.trouble.occurred(cause, std::move(text));
    if (line) warn(session, *line);
}

void succeed(const AgentSession& session, PollRun& run) {
    auto line = run.trouble.ended();
    if (line) log::info(log_targets::TELEGRAM_SESSION, *line, {{"agent", session.name().str()}});
}

// Hands a fetched batch to the hub, skipping what cannot be read. Returns the
// batch's highest update id (`last` when it has none), or an error when no
// update_id of the batch could be read. A batch whose ids all lie below `last`
// is a new sequence: it is taken in whole and the offset follows it.
Result<std::int64_t> take_batch(AgentSession& session, UpdateBatch& batch, std::int64_t last) {
    if (batch.unreadable) {
        const auto& [why, highest] = *batch.unreadable;
        warn(session, fmt::format("skipping a getUpdates answer that could not be read, up to update {}: {}", highest,
                                  why.joined()));
        return highest;
    }
    std::optional<std::int64_t> highest;
    for (const UpdateEntry& entry : batch.entries) {
        const std::optional<std::int64_t> id = entry.update ? entry.update->update_id : entry.update_id;
        if (id) highest = std::max(highest.value_or(*id), *id);
    }
    const bool new_sequence = highest && *highest < last;
    for (UpdateEntry& entry : batch.entries) {
        const std::optional<std::int64_t> id = entry.update ? entry.update->update_id : entry.update_id;
        if (!entry.update) {
            const std::string why = entry.update.error().joined();
            warn(session, id ? fmt::format("skipping update {}, which could not be read: {}", *id, why)
                             : fmt::format("skipping an update without a readable update_id: {}", why));
            continue;
        }
        // Consumed already, and recorded when it first came: Telegram hands it over
        // again only when the offset cannot move past it (at the top of the range).
        if (!new_sequence && *id <= last) continue;
        auto message = take_message(*entry.update);
        if (!message) continue;
        const std::int64_t chat_id = message->chat.id;
        ingest(*session.hub(), std::move(*message));
        session.hub()->chats().warn_if_legacy_group(chat_id);
    }
    // Nothing to advance the offset by: asking again would bring the same batch.
    if (!batch.entries.empty() && !highest)
        return batch.entries.front().update.error().wrap(
            fmt::format("none of the {} update(s) of the getUpdates batch could be read", batch.entries.size()));
    return highest.value_or(last);
}

// One cycle: a request, then either the batch handed to the hub or the pause.
// False once the run has been cancelled.
asio::awaitable<bool> poll_once(AgentSession& session, PollRun& run) {
    const std::int64_t last = session.last_update_id();
    const bool with_offset = run.send_offset;
    const auto sent = std::chrono::steady_clock::now();
    auto batch = co_await call_api<UpdateBatch>(session.api(), "getUpdates",
                                                get_updates_body(with_offset ? std::optional(last) : std::nullopt),
                                                POLL_REQUEST_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - sent;
    Result<std::int64_t> highest =
        batch ? take_batch(session, *batch, last) : Result<std::int64_t>(std::move(batch).error());
    std::chrono::milliseconds pause = session.timing().retry_delay;
    if (highest) {
        session.set_last_update_id(*highest);
        const bool brought_updates = !batch->entries.empty() || batch->unreadable;
        // What was fetched is confirmed by the next request's offset; after an
        // empty answer there is nothing to confirm.
        run.send_offset = brought_updates;
        if (!brought_updates) {
            succeed(session, run);
            // An empty answer ends a long poll; one that came at once had none behind it.
            if (took >= session.timing().hasty_answer) co_return true;
            pause = session.timing().hasty_pause;
        } else if (*highest != last) {
            succeed(session, run);
            co_return true;
        } else {
            // Updates that move the offset nowhere would come straight back.
            fail(session, run, "no update past the last",
                 fmt::format("getUpdates brought no update past {}; polling again after the pause", last));
        }
    } else {
        const bool stopped = co_await cancelled();
        if (stopped) co_return false;
        const Error& error = highest.error();
        fail(session, run, error.text(), fmt::format("getUpdates poll failed: {}", error.joined()));
    }
    const bool slept = co_await sleep_for(pause);
    co_return slept;
}

}  // namespace

nlohmann::json get_updates_body(std::optional<std::int64_t> last_update_id) {
    nlohmann::json body = {{"timeout", POLL_TIMEOUT_SECS},
                           {"limit", POLL_LIMIT},
                           {"allowed_updates", {"message", "edited_message", "channel_post"}}};
    if (last_update_id) body["offset"] = next_offset(*last_update_id);
    return body;
}

asio::awaitable<void> run_poller(std::shared_ptr<AgentSession> session) {
    auto me = co_await get_me_within(session, session->timing().get_me_limit);
    if (!me) {
        const bool stopped = co_await cancelled();
        if (stopped) co_return;
        warn(*session, fmt::format("getMe failed (will retry lazily): {}", me.error().joined()));
    }
    PollRun run;
    for (;;) {
        const bool go_on = co_await poll_once(*session, run);
        if (!go_on) co_return;
    }
}

}  // namespace quorvex::telegram
