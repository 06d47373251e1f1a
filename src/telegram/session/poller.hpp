#pragma once
// The update poller: long-polls one bot's updates into the hub, for ever, and
// the bounds of each of its cycles.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace quorvex::telegram {

class AgentSession;

// The long-poll time-out sent to Telegram, in seconds.
inline constexpr std::int64_t POLL_TIMEOUT_SECS = 30;
// The most updates asked for per request.
inline constexpr std::int64_t POLL_LIMIT = 100;
// The pause after a failed poll.
inline constexpr std::chrono::milliseconds POLL_RETRY_DELAY{5000};
// Bounds each getUpdates exchange: the long poll plus 10 s.
inline constexpr std::chrono::milliseconds POLL_REQUEST_TIMEOUT{(POLL_TIMEOUT_SECS + 10) * 1000};

// The longest the poller's first getMe holds polling up: it only warms the
// session's record, so a Bot API that does not answer it must not keep the
// bot from being polled; a few seconds are plenty for a working one.
inline constexpr std::chrono::milliseconds POLL_GET_ME_LIMIT{10000};

// An empty answer sooner than this did not wait for updates at all (a long
// poll waits POLL_TIMEOUT_SECS): something in between answers for Telegram,
// and asking again at once would spin. A second is far below any long poll and
// far above a loopback round trip.
inline constexpr std::chrono::milliseconds POLL_HASTY_ANSWER{1000};
// The pause after such an answer: polls stay about a second apart, and a
// message that arrives meanwhile is fetched at most this late.
inline constexpr std::chrono::milliseconds POLL_HASTY_PAUSE{1000};

struct PollerTiming {
    std::chrono::milliseconds retry_delay = POLL_RETRY_DELAY;
    std::chrono::milliseconds get_me_limit = POLL_GET_ME_LIMIT;
    std::chrono::milliseconds hasty_answer = POLL_HASTY_ANSWER;
    std::chrono::milliseconds hasty_pause = POLL_HASTY_PAUSE;
};

// The getUpdates body for the update after `last_update_id`; without one, for
// the earliest update the server has not had confirmed, whatever its id.
nlohmann::json get_updates_body(std::optional<std::int64_t> last_update_id);

// Long-polls the session's bot into its hub with the session's timing; never
// returns on its own, only when cancelled.
boost::asio::awaitable<void> run_poller(std::shared_ptr<AgentSession> session);

}  // namespace quorvex::telegram
