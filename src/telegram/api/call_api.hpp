#pragma once
// call_api: the one generic Bot API call. Posts a JSON body to one method of
// one bot, reads the answer into the method's result record, waits out rate
// limits (at most API_MAX_ATTEMPTS requests) and words every other failure.
//
//   auto me = co_await call_api<RawUser>(api, "getMe", nlohmann::json::object());
//   if (!me) return std::move(me).error();   // kind(): ApiErrorKind

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "result.hpp"
#include "telegram/api/telegram_api.hpp"
#include "telegram/model/api_response.hpp"

namespace quorvex::telegram {

namespace call_detail {

// The request body as JSON text, invalid UTF-8 replaced rather than thrown.
std::string body_text(const nlohmann::json& body);

// One POST to the method; the whole answer body, or the worded failure.
boost::asio::awaitable<Result<std::string>> post(TelegramApi api, std::string method, std::string body,
                                                 std::optional<std::chrono::milliseconds> timeout);

Error unreadable(const std::string& method, Error reader_error);
Error missing_result(const std::string& method);

// What a refused answer leads to: the delay before the next attempt, or the error.
std::variant<std::chrono::seconds, Error> judge_refusal(const std::string& method, int attempt,
                                                        std::optional<std::int64_t> error_code,
                                                        const std::optional<std::string>& description,
                                                        const std::optional<ResponseParameters>& parameters);

// Logs the rate-limit warning and waits, suspending only this call.
boost::asio::awaitable<Result<void>> wait_out_rate_limit(TelegramApi api, std::string method, std::chrono::seconds delay,
                                                         int attempt);

}  // namespace call_detail

// R is one of RawUser, std::vector<RawUpdate>, std::vector<UpdateEntry>,
// RawMessage, RawChat, bool. `timeout`, when given, bounds each request from
// connecting until its answer has been read.
template <class R>
boost::asio::awaitable<Result<R>> call_api(TelegramApi api, std::string method, nlohmann::json body,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    const std::string text = call_detail::body_text(body);
    for (int attempt = 1;; ++attempt) {
        auto answer = co_await call_detail::post(api, method, text, timeout);
        if (!answer) co_return std::move(answer).error();
        auto envelope = read_api_response<R>(*answer);
        if (!envelope) co_return call_detail::unreadable(method, std::move(envelope).error());
        if (envelope->ok) {
            if (!envelope->result) co_return call_detail::missing_result(method);
            co_return std::move(*envelope->result);
        }
        auto verdict = call_detail::judge_refusal(method, attempt, envelope->error_code, envelope->description,
                                                  envelope->parameters);
        if (auto* error = std::get_if<Error>(&verdict)) co_return std::move(*error);
        auto waited = co_await call_detail::wait_out_rate_limit(api, method, std::get<std::chrono::seconds>(verdict),
                                                                attempt);
        if (!waited) co_return std::move(waited).error();
    }
}

}  // namespace quorvex::telegram
