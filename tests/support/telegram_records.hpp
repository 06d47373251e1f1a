/*
 * Builds Telegram raw records and stored messages with only the fields a hub test needs, leaving
 * the rest at their defaults. It also offers HubEvents, which registers a log observer when it is
 * built and keeps the events of the hub's target until it is destroyed.
 */
#pragma once
// Builders of Telegram records for the hub's tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "telegram/model/raw_records.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::testing {

// With the defaults, raw_chat(-100) gives a supergroup with no title.
inline telegram::RawChat raw_chat(std::int64_t id, std::string type = "supergroup",
                                  std::optional<std::string> title = std::nullopt) {
    telegram::RawChat chat;
    chat.id = id;
    chat.type = std::move(type);
    chat.title = std::move(title);
    return chat;
}

inline telegram::RawUser raw_user(std::int64_t id, std::string first_name, std::optional<std::string> username,
                                  bool is_bot) {
    return telegram::RawUser{id, std::move(first_name), std::move(username), is_bot};
}

// A fixed default date keeps records equal from run to run unless a test sets one.
inline telegram::RawMessage raw_message(telegram::RawChat chat, std::int64_t message_id,
                                        std::optional<telegram::RawUser> from, std::optional<std::string> text,
                                        std::int64_t date = 1'700'000'000) {
    telegram::RawMessage message;
    message.message_id = message_id;
    message.date = date;
    message.chat = std::move(chat);
    message.from = std::move(from);
    message.text = std::move(text);
    return message;
}

// A message as the send path records it.
inline telegram::StoredMessage sent(std::int64_t chat_id, std::int64_t message_id, std::int64_t bot_id,
                                    std::string username, std::string text, std::int64_t date = 1'700'000'000) {
    telegram::StoredMessage m;
    m.message_id = message_id;
    m.chat_id = chat_id;
    m.date = date;
    m.from_id = bot_id;
    // username is copied here before it is moved on the next line; in the other order from_name
    // would receive a moved-from string.
    m.from_name = username;
    m.from_username = std::move(username);
    m.from_is_bot = true;
    m.text = std::move(text);
    return m;
}

// Collects the log events of the hub's target while it lives.
class HubEvents {
public:
    // The observer captures this, so collected events land in this object for as long as the guard
    // is registered.
    HubEvents()
        : guard_([this](const log::Event& e) {
              // Only events whose target is exactly the hub's are kept.
              if (e.target == "quorvex::telegram::hub") events_.push_back(e);
          }) {}
    const std::vector<log::Event>& events() const { return events_; }
    // Gives the messages of one level in arrival order, for example every warning's text.
    std::vector<std::string> messages(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e.level == level) out.push_back(e.message);
        return out;
    }

private:
    // events_ is declared before guard_, so it exists before the observer is registered and is
    // destroyed only after the guard, since members are destroyed in reverse order.
    std::vector<log::Event> events_;
    log::ObserverGuard guard_;
};

}  // namespace quorvex::testing
