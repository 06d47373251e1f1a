#include "telegram/session/send.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "telegram/hub/recording.hpp"
#include "telegram/model/text_conventions.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::telegram {

namespace asio = boost::asio;

bool is_refusal(const Error& error) { return error.has_kind(ApiErrorKind::refused); }

nlohmann::json send_message_body(std::int64_t chat_id, std::string_view text, std::optional<std::int64_t> reply_to) {
    nlohmann::json body = {{"chat_id", chat_id}, {"text", text}};
    if (reply_to) body["reply_parameters"] = {{"message_id", *reply_to}};
    return body;
}

asio::awaitable<Result<std::vector<StoredMessage>>> send_text(std::shared_ptr<AgentSession> session,
                                                              std::int64_t chat_id, std::string text,
                                                              std::optional<std::int64_t> reply_to) {
    // Sent all the same without it; the entries then carry no sender details.
    std::optional<RawUser> me;
    auto fetched = co_await session->get_me();  // not inside the condition: GCC 12 miscompiles that
    if (fetched) me = std::move(*fetched);

    std::vector<StoredMessage> results;
    std::optional<std::int64_t> target = reply_to;
    std::vector<std::string> chunks = split_text(text);
    for (std::string& chunk : chunks) {
        auto answer =
            co_await call_api<RawMessage>(session->api(), "sendMessage", send_message_body(chat_id, chunk, target));
        // Only a refusal proves Telegram did not take the chunk; after any other
        // failure it may be posted already, and a second send would double it.
        if (!answer && target && is_refusal(answer.error())) {
            Error first = std::move(answer).error();
            answer = co_await call_api<RawMessage>(session->api(), "sendMessage",
                                                   send_message_body(chat_id, chunk, std::nullopt));
            if (!answer)
                co_return std::move(answer).error().wrap(
                    fmt::format("retried without reply_to_message_id after the reply failed ({}), and that also failed",
                                first.joined()));
        }
        if (!answer) co_return std::move(answer).error();

        session->hub()->chats().record(answer->chat);
        StoredMessage recorded =
            record_sent(*session->hub(), StoredMessage::sent(*answer, me, std::move(chunk), target));
        target = recorded.message_id;
        results.push_back(std::move(recorded));
    }
    co_return results;
}

}  // namespace quorvex::telegram
