#pragma once
// One bot's Bot API client: its token and the process's shared HTTP client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.hpp"
#include "telegram/api/bot_token.hpp"

namespace quorvex::telegram {

inline constexpr std::string_view TELEGRAM_API_BASE = "https://api.telegram.org";
// Attempts of one call, counted from 1; rate limits are waited out on attempts 1 to 4.
inline constexpr int API_MAX_ATTEMPTS = 5;
// A rate-limit wait is never longer than this, whatever the server asks.
inline constexpr std::chrono::seconds MAX_RETRY_AFTER{3600};
// Every request but a long poll (which has its own time-out) ends by this time:
// an answer trickled in just fast enough to pass the stall limit would otherwise
// hold its call for as long as the server keeps it up. Telegram answers in well
// under a second; two minutes is far past any answer that is still coming.
inline constexpr std::chrono::seconds API_CALL_DEADLINE{120};
// Tests of the built program shorten the call deadline with this variable (whole
// milliseconds, more than 0, at most API_CALL_DEADLINE); anything else leaves it at
// API_CALL_DEADLINE.
inline constexpr const char* API_CALL_DEADLINE_TEST_VARIABLE = "QUORVEX_TEST_API_CALL_DEADLINE_MS";

// The call deadline: API_CALL_DEADLINE unless API_CALL_DEADLINE_TEST_VARIABLE says otherwise.
std::chrono::milliseconds api_call_deadline();

// The kinds carried by call_api's errors (Error::kind()).
enum class ApiErrorKind : std::uint32_t {
    // Telegram answered with "ok" false: the request was refused and had no effect.
    refused = 200,
    // No answer arrived (connection, TLS, time-out, protocol): the request may
    // or may not have reached Telegram.
    transport = 201,
    // An answer arrived but could not be read as the reply envelope (or its body
    // was cut off): the request may have taken effect.
    unreadable = 202,
    // "ok" true without a result: the request took effect.
    missing_result = 203,
};

struct TelegramApiOptions {
    std::string api_base = std::string(TELEGRAM_API_BASE);
    // Multiplies every rate-limit wait and every time-out given to call_api.
    // 1 in the program; tests shrink it so that seconds become milliseconds.
    double time_scale = 1.0;
    // api_call_deadline() in the program; tests shorten it.
    std::chrono::milliseconds call_deadline = api_call_deadline();
};

class TelegramApi {
public:
    TelegramApi(BotToken token, std::shared_ptr<net::HttpClient> client, TelegramApiOptions options = {})
        : token_(std::move(token)), client_(std::move(client)), options_(std::move(options)) {}

    // The agent whose bot this is, named in the warnings about its calls; empty
    // until its session names it.
    [[nodiscard]] TelegramApi for_agent(std::string agent) && {
        agent_ = std::move(agent);
        return std::move(*this);
    }
    const std::string& agent() const { return agent_; }

    const BotToken& token() const { return token_; }
    const std::shared_ptr<net::HttpClient>& client() const { return client_; }
    const std::string& api_base() const { return options_.api_base; }
    double time_scale() const { return options_.time_scale; }
    std::chrono::milliseconds call_deadline() const { return options_.call_deadline; }

    // `duration` multiplied by the time scale, at least one millisecond.
    std::chrono::milliseconds scaled(std::chrono::milliseconds duration) const;

private:
    BotToken token_;
    std::shared_ptr<net::HttpClient> client_;
    TelegramApiOptions options_;
    std::string agent_;
};

}  // namespace quorvex::telegram
