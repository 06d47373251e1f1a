#include "telegram/api/call_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async/async_io.hpp"
#include "config/environment.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"

namespace quorvex::telegram {

namespace {

// Every 409 is answered with this text instead of Telegram's description, because it names the
// one-poller-per-token rule the refusal comes from.
constexpr std::string_view CONFLICT_TEXT =
    "Telegram getUpdates conflict (409): another process is already long-polling this bot token. Only one poller "
    "may run per token \u2014 check for a stale server instance, and give each agent its own bot rather than sharing "
    "one token.";

// Telegram's largest answers (a full batch of updates) are a few megabytes;
// anything far past that is no answer of its, and is not held in memory.
constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{64} << 20;

Error with_kind(Error error, ApiErrorKind kind) { return std::move(error).with_kind(kind); }

// Methods that only read: asked twice, they do no harm, so the HTTP client may
// send one again when the kept connection it went out on turns out dead. Any
// other method (sendMessage, setMessageReaction) might take effect twice.
constexpr std::array<std::string_view, 3> READ_ONLY_METHODS = {"getMe", "getUpdates", "getChat"};

// Exact, case-sensitive match against the list; any other method name, even a read that is spelt
// another way, is never sent twice.
bool may_resend(std::string_view method) {
    return std::find(READ_ONLY_METHODS.begin(), READ_ONLY_METHODS.end(), method) != READ_ONLY_METHODS.end();
}

}  // namespace

std::chrono::milliseconds api_call_deadline() {
    // value_or keeps API_CALL_DEADLINE whenever shortened_wait yields nothing for the test
    // variable.
    return config::env::shortened_wait(API_CALL_DEADLINE_TEST_VARIABLE, API_CALL_DEADLINE).value_or(API_CALL_DEADLINE);
}

std::chrono::milliseconds TelegramApi::scaled(std::chrono::milliseconds duration) const {
    // Rounds up and never goes below 1 ms, so a small scale cannot turn a wait into zero: 1500 ms
    // at scale 0.001 is 1.5, which rounds up to 2 ms; 10 ms at 0.01 is 0.1, which rounds up to 1
    // ms.
    const double ms = std::ceil(static_cast<double>(duration.count()) * options_.time_scale);
    return std::chrono::milliseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(ms)));
}

namespace {

std::string body_text(const nlohmann::json& body) {
    // Compact, with non-ASCII left unescaped; ill-formed UTF-8 in a string is replaced rather than
    // thrown, so building the body cannot fail.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

boost::asio::awaitable<Result<std::string>> post(TelegramApi api, std::string method, std::string body,
                                                 std::optional<std::chrono::milliseconds> timeout) {
    // The URL carries the token: it goes to the HTTP client and nowhere else.
    auto request = net::Request::post_json(fmt::format("{}/bot{}/{}", api.api_base(), api.token().reveal(), method),
                                           std::move(body));
    // A call with a time-out of its own (the long poll) is bounded by it and may be silent
    // until then; every other call ends once its connection stalls, or at the call deadline.
    request.may_stay_silent = timeout.has_value();
    // Only a call with its own time-out gets one on the request, scaled like every other wait.
    if (timeout) request.timeout = api.scaled(*timeout);
    // A too_large failure against this limit is reported below as unreadable, not as transport.
    request.max_body_bytes = MAX_ANSWER_BYTES;
    request.may_resend = may_resend(method);
    // Holds the outcome of either branch, so that both share the error handling below.
    std::optional<Result<net::Response>> sent;
    if (timeout) {
        auto answer = co_await api.client()->send(std::move(request));
        sent.emplace(std::move(answer));
    } else {
        // Ours, past the stall limit: an answer that trickles in ends here all the same.
        using namespace boost::asio::experimental::awaitable_operators;
        auto exchange = api.client()->send(std::move(request));
        auto deadline = sleep_for(api.call_deadline());
        // The || operator cancels whichever side loses; index 1 means the deadline side finished
        // first.
        auto raced = co_await (std::move(exchange) || std::move(deadline));
        if (raced.index() == 1) {
            // sleep_for yields true after a full sleep and false when cancelled, so a timed-out
            // call and a cancelled one get different texts.
            Error why = std::get<1>(raced)
                            ? Error(fmt::format("no whole answer within {} ms", api.call_deadline().count()))
                            : Error("the call was cancelled");
            co_return with_kind(std::move(why).wrap(fmt::format("sending request to Telegram {}", method)),
                                ApiErrorKind::transport);
        }
        sent.emplace(std::move(std::get<0>(raced)));
    }
    auto& answer = *sent;
    if (!answer) {
        Error error = std::move(answer).error();
        const auto kind = static_cast<net::HttpErrorKind>(error.kind());
        // An answer that started arriving but was cut short, or was too large, counts as
        // unreadable; every other HTTP failure counts as transport.
        if (kind == net::HttpErrorKind::body_interrupted || kind == net::HttpErrorKind::too_large)
            co_return with_kind(std::move(error).wrap(fmt::format("parsing Telegram {} response", method)),
                                ApiErrorKind::unreadable);
        co_return with_kind(std::move(error).wrap(fmt::format("sending request to Telegram {}", method)),
                            ApiErrorKind::transport);
    }
    co_return std::move(answer->body);
}

// Wrapped twice, so the outermost text names the method, the next one names the decoding step, and
// the reader's own error is innermost.
Error unreadable(const std::string& method, Error reader_error) {
    return with_kind(std::move(reader_error)
                         .wrap("error decoding response body")
                         .wrap(fmt::format("parsing Telegram {} response", method)),
                     ApiErrorKind::unreadable);
}

Error missing_result(const std::string& method) {
    return with_kind(Error(fmt::format("missing result in {} response", method)), ApiErrorKind::missing_result);
}

std::variant<std::chrono::seconds, Error> judge_refusal(const std::string& method, int attempt,
                                                        std::optional<std::int64_t> error_code,
                                                        const std::optional<std::string>& description,
                                                        const std::optional<ResponseParameters>& parameters) {
    // Only a 429 with attempts left is waited out; on the last attempt it falls through to a
    // refused error that carries Telegram's description.
    if (error_code == 429 && attempt < API_MAX_ATTEMPTS) {
        std::uint64_t seconds = 1;
        // retry_after is clamped to between 1 and MAX_RETRY_AFTER seconds, and without one the
        // wait is 1 s. For example, retry_after 0 waits 1 s, and a value past the cap waits the
        // cap.
        if (parameters && parameters->retry_after)
            seconds = std::clamp<std::uint64_t>(*parameters->retry_after, 1,
                                                static_cast<std::uint64_t>(MAX_RETRY_AFTER.count()));
        return std::chrono::seconds(seconds);
    }
    if (error_code == 409) return with_kind(Error(std::string(CONFLICT_TEXT)), ApiErrorKind::refused);
    // Every other refusal keeps Telegram's description, or "unknown error" when the envelope has
    // none.
    return with_kind(Error(fmt::format("Telegram API error on {}: {}", method, description.value_or("unknown error"))),
                     ApiErrorKind::refused);
}

boost::asio::awaitable<Result<void>> wait_out_rate_limit(TelegramApi api, std::string method,
                                                         std::chrono::seconds delay, int attempt) {
    std::vector<log::Field> fields;
    // The agent field is logged only when the API object has an agent name.
    if (!api.agent().empty()) fields.push_back({"agent", api.agent()});
    log::warn(log_targets::TELEGRAM_API,
              fmt::format("Telegram rate limit hit on {}, retrying after {}s (attempt {}/{})", method, delay.count(),
                          attempt, API_MAX_ATTEMPTS),
              std::move(fields));
    // The rate-limit delay is scaled like any other wait.
    const bool slept = co_await sleep_for(api.scaled(delay));
    if (!slept)
        co_return with_kind(Error("the call was cancelled while waiting out a rate limit")
                                .wrap(fmt::format("sending request to Telegram {}", method)),
                            ApiErrorKind::transport);
    co_return ok();
}

using Timeout = std::optional<std::chrono::milliseconds>;

}  // namespace

template <class R>
boost::asio::awaitable<Result<R>> call_api(TelegramApi api, std::string method, nlohmann::json body, Timeout timeout) {
    // Serialised once, so every retry sends the same bytes.
    const std::string text = body_text(body);
    // attempt rises only after a rate-limit wait that succeeded; every other outcome returns from
    // inside the loop.
    for (int attempt = 1;; ++attempt) {
        auto answer = co_await post(api, method, text, timeout);
        if (!answer) co_return std::move(answer).error();
        auto envelope = read_api_response<R>(*answer);
        if (!envelope) {
            Error why = unreadable(method, std::move(envelope).error());
            // Only update batches are salvaged. A salvaged batch is returned as a success;
            // otherwise the unreadable error stands.
            if constexpr (std::is_same_v<R, UpdateBatch>) {
                // Losing one answer is better than asking for it for ever.
                auto salvaged = salvage_update_batch(*answer, why);
                if (salvaged) co_return std::move(*salvaged);
            }
            co_return why;
        }
        if (envelope->ok) {
            // An ok envelope without a result gets its own kind, missing_result, apart from a
            // refusal.
            if (!envelope->result) co_return missing_result(method);
            co_return std::move(*envelope->result);
        }
        auto verdict =
            judge_refusal(method, attempt, envelope->error_code, envelope->description, envelope->parameters);
        // A refused verdict ends the call at once; only a retry delay reaches the wait below.
        if (auto* error = std::get_if<Error>(&verdict)) co_return std::move(*error);
        auto waited = co_await wait_out_rate_limit(api, method, std::get<std::chrono::seconds>(verdict), attempt);
        // A cancelled rate-limit wait ends the call with a transport error instead of another
        // attempt.
        if (!waited) co_return std::move(waited).error();
    }
}

// The result records the program asks for (see the header).
template boost::asio::awaitable<Result<RawUser>> call_api<RawUser>(TelegramApi, std::string, nlohmann::json, Timeout);
// These explicit instantiations are the only R that callers can link against, because the template
// body is defined only in this file.
template boost::asio::awaitable<Result<RawChat>> call_api<RawChat>(TelegramApi, std::string, nlohmann::json, Timeout);
template boost::asio::awaitable<Result<RawMessage>> call_api<RawMessage>(TelegramApi, std::string, nlohmann::json,
                                                                         Timeout);
template boost::asio::awaitable<Result<bool>> call_api<bool>(TelegramApi, std::string, nlohmann::json, Timeout);
template boost::asio::awaitable<Result<std::vector<RawUpdate>>> call_api<std::vector<RawUpdate>>(TelegramApi,
                                                                                                 std::string,
                                                                                                 nlohmann::json,
                                                                                                 Timeout);
// UpdateBatch is the only instantiation that reaches the salvage branch.
template boost::asio::awaitable<Result<UpdateBatch>> call_api<UpdateBatch>(TelegramApi, std::string, nlohmann::json,
                                                                           Timeout);

}  // namespace quorvex::telegram
