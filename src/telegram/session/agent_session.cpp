/*
 * Implements the agent session around one Bot API client bound to the agent's name. get_me fills
 * the cell me_ once; identity and render_messages build on it. fetch_chat and set_reaction send
 * single calls through call_api. Each coroutine first takes shared_from_this, so the session
 * outlives every suspension. last_update_id_ is read and written only under update_mutex_.
 */
#include "telegram/session/agent_session.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "telegram/view/conversation.hpp"

namespace quorvex::telegram {

namespace asio = boost::asio;

AgentSession::AgentSession(AgentId name, TelegramApi api, std::shared_ptr<Hub> hub,
                           std::optional<std::string> display_name, std::optional<std::string> model,
                           std::optional<std::string> description, PollerTiming timing)
    : name_(std::move(name)),
      api_(std::move(api).for_agent(name_.str())),
      display_name_(std::move(display_name)),
      model_(std::move(model)),
      description_(std::move(description)),
      hub_(std::move(hub)),
      timing_(timing) {}

std::shared_ptr<AgentSession> AgentSession::create(AgentId name, TelegramApi api, std::shared_ptr<Hub> hub,
                                                   std::optional<std::string> display_name,
                                                   std::optional<std::string> model,
                                                   std::optional<std::string> description, PollerTiming timing) {
    // make_shared can only use a public constructor, so the constructor is public alongside
    // create.
    return std::make_shared<AgentSession>(std::move(name), std::move(api), std::move(hub), std::move(display_name),
                                          std::move(model), std::move(description), timing);
}

asio::awaitable<Result<RawUser>> AgentSession::get_me() {
    // The handle is captured by fetch, so the session, and with it me_, stays alive while callers
    // are suspended, as OnceCell requires.
    auto self = shared_from_this();
    // Only the caller holding the cell's permit runs fetch; the others wait, then take the stored
    // value or try again after a failure.
    auto fetch = [self] { return call_api<RawUser>(self->api_, "getMe", nlohmann::json::object()); };
    auto me = co_await self->me_.get_or_fill(std::move(fetch));
    co_return me;
}

asio::awaitable<std::optional<BotIdentity>> AgentSession::identity() {
    auto me = co_await get_me();
    // Every getMe failure becomes no identity, and the error text is dropped.
    if (!me) co_return std::nullopt;
    co_return BotIdentity{me->id, me->username};
}

nlohmann::json reaction_body(std::int64_t chat_id, std::int64_t message_id, const std::optional<std::string>& emoji) {
    auto reaction = nlohmann::json::array();
    // Without an emoji the reaction array stays empty, which clears this bot's reaction.
    if (emoji) reaction.push_back({{"type", "emoji"}, {"emoji", *emoji}});
    return {{"chat_id", chat_id}, {"message_id", message_id}, {"reaction", std::move(reaction)}};
}

asio::awaitable<Result<ChatInfo>> AgentSession::fetch_chat(std::int64_t chat_id) {
    auto self = shared_from_this();
    // Built before the co_await: GCC 12 mishandles braced temporaries inside one.
    nlohmann::json body = nlohmann::json::object();
    body["chat_id"] = chat_id;
    auto raw = co_await call_api<RawChat>(self->api_, "getChat", std::move(body), std::nullopt);
    if (!raw) co_return std::move(raw).error();
    // The answer is merged into the hub's chat record and then read back, so the caller gets the
    // merged record, not the raw answer.
    self->hub_->chats().record(*raw);
    auto chat = self->hub_->chats().find(chat_id);
    // This is reached only when recording left no entry for chat_id.
    if (!chat) co_return Error("chat not found after lookup");
    co_return std::move(*chat);
}

asio::awaitable<Result<void>> AgentSession::set_reaction(std::int64_t chat_id, std::int64_t message_id,
                                                         std::optional<std::string> emoji) {
    auto self = shared_from_this();
    auto body = reaction_body(chat_id, message_id, emoji);
    // Only whether the call succeeded matters here; the bool the call returns is never inspected.
    auto answer = co_await call_api<bool>(self->api_, "setMessageReaction", std::move(body), std::nullopt);
    if (!answer) co_return std::move(answer).error();
    co_return ok();
}

asio::awaitable<std::string> AgentSession::render_messages(std::vector<StoredMessage> messages) {
    auto self = shared_from_this();
    // The identity may be none while getMe fails; rendering goes ahead with none.
    auto identity = co_await self->identity();
    co_return telegram::render_messages(*self->hub_, messages, identity);
}

std::int64_t AgentSession::last_update_id() const {
    std::scoped_lock lock{update_mutex_};
    return last_update_id_;
}

void AgentSession::set_last_update_id(std::int64_t value) {
    std::scoped_lock lock{update_mutex_};
    last_update_id_ = value;
}

}  // namespace quorvex::telegram
