/*
 * Wraps the two Bot API calls an agent's tools make with its own bot, getChat and
 * setMessageReaction, and hands any failure of a call up unchanged as the Result's error.
 * fetch_chat answers from the hub's record rather than from Telegram's raw answer, so the caller
 * sees the chat as the hub holds it after the merge. The file also holds the compact JSON writer
 * and the text a failed reaction is explained with.
 */
#include "server/agent_steps.hpp"

#include <fmt/format.h>

#include "telegram/api/call_api.hpp"

namespace quorvex::server {

std::string compact_or_empty(const nlohmann::ordered_json& value) {
    try {
        // dump() with no indent writes the most compact form. With the library's default strict
        // error handler it throws on ill-formed UTF-8 inside a string, and the catch turns that
        // into an empty text.
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

boost::asio::awaitable<Result<telegram::ChatInfo>> fetch_chat(std::shared_ptr<telegram::AgentSession> session,
                                                              std::int64_t chat_id) {
    // Built before the co_await: GCC 12 mishandles braced temporaries inside one.
    nlohmann::json body = nlohmann::json::object();
    body["chat_id"] = chat_id;
    auto raw = co_await telegram::call_api<telegram::RawChat>(session->api(), "getChat", std::move(body), std::nullopt);
    if (!raw) co_return std::move(raw).error();
    session->hub()->record_chat(*raw);
    auto chat = session->hub()->chat(chat_id);
    // The hub may still lack the chat after recording the answer; that case is an error, not an
    // empty success.
    if (!chat) co_return Error("chat not found after lookup");
    co_return std::move(*chat);
}

nlohmann::json reaction_body(std::int64_t chat_id, std::int64_t message_id, const std::optional<std::string>& emoji) {
    auto reaction = nlohmann::json::array();
    // Without an emoji, "reaction" is sent as [] rather than left out, so the body always has all
    // three members.
    if (emoji) reaction.push_back({{"type", "emoji"}, {"emoji", *emoji}});
    return {{"chat_id", chat_id}, {"message_id", message_id}, {"reaction", std::move(reaction)}};
}

boost::asio::awaitable<Result<void>> set_reaction(std::shared_ptr<telegram::AgentSession> session,
                                                  std::int64_t chat_id, std::int64_t message_id,
                                                  std::optional<std::string> emoji) {
    auto body = reaction_body(chat_id, message_id, emoji);
    auto answer = co_await telegram::call_api<bool>(session->api(), "setMessageReaction", std::move(body), std::nullopt);
    if (!answer) co_return std::move(answer).error();
    co_return ok();
}

Error react_failed_error(const Error& error) {
    // The failure's text goes inside the brackets, ahead of guidance that steers the agent towards
    // a reply when it tried to react to another agent's message.
    return Error(fmt::format(
        "could not react to that message ({}). Telegram only allows reacting to messages this bot can see, which "
        "excludes other agents' messages. If you were acknowledging another agent, reply to them with one short line "
        "instead — say what you're doing, not just that you saw it.",
        error.joined(": ")));
}

}  // namespace quorvex::server
