#pragma once
// call_api: the one generic Bot API call. Posts a JSON body to one method of
// one bot, reads the answer into the method's result record, waits out rate
// limits (at most API_MAX_ATTEMPTS requests) and words every other failure.
//
//   auto me = co_await call_api<RawUser>(api, "getMe", nlohmann::json::object());
//   if (!me) return std::move(me).error();   // kind(): ApiErrorKind
//
// Defined and instantiated in call_api.cpp for the result records below, so
// that its includers compile neither the call nor the readers.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "errors/result.hpp"
#include "telegram/api/telegram_api.hpp"
#include "telegram/model/api_response.hpp"

namespace quorvex::telegram {

// R is one of RawUser, std::vector<RawUpdate>, UpdateBatch, RawMessage,
// RawChat, bool. For UpdateBatch an answer that cannot be read but names
// update_ids comes back as a batch that moves past them (see UpdateBatch).
// `timeout`, when given, bounds each request from connecting until its answer
// has been read, and the request may stay silent that long (a long poll);
// without one, a request ends once its connection has stalled for the HTTP
// client's stall limit, and in any case at the API's call deadline. An answer
// far larger than any of Telegram's is refused unread. A method that does more
// than read is never sent twice by the HTTP client on its own.
template <class R>
boost::asio::awaitable<Result<R>> call_api(TelegramApi api, std::string method, nlohmann::json body,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace quorvex::telegram
