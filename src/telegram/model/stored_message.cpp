#include "telegram/model/stored_message.hpp"

#include "telegram/model/text_conventions.hpp"

namespace quorvex::telegram {

StoredMessage StoredMessage::from_raw(RawMessage raw) {
    StoredMessage m;
    m.message_id = raw.message_id;
    m.chat_id = raw.chat.id;
    m.date = raw.date;
    m.edit_date = raw.edit_date;
    if (raw.from) {
        RawUser& from = *raw.from;
        m.from_id = from.id;
        m.from_name = from.username ? *from.username : std::move(from.first_name);
        m.from_username = std::move(from.username);
        m.from_is_bot = from.is_bot;
        m.from_is_human = !from.is_bot;
    }
    m.text = raw.text ? std::move(raw.text) : std::move(raw.caption);
    if (m.text) {
        m.mentions = extract_mentions(*m.text);
        m.is_announcement = find_profile_payload(*m.text).has_value();
    }
    if (raw.reply_to_message) m.reply_to_message_id = raw.reply_to_message->message_id;
    return m;
}

}  // namespace quorvex::telegram
