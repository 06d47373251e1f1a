/*
 * Turns two kinds of input into log entries: messages as polled, and the Bot API's answers to
 * sends made by an agent's bot. Both builders fill the header fields and the text, then call
 * read_text. read_text stores the mentions and the position of the profile line as an offset and
 * size into text. profile_payload turns that stored position back into a view.
 */
#include "telegram/model/stored_message.hpp"

#include <utility>

#include "telegram/model/text_conventions.hpp"

namespace quorvex::telegram {
namespace {

// What the text itself says: its mentions and where its profile line stands.
void read_text(StoredMessage& m) {
    // A message with neither text nor caption keeps no mentions and no profile span.
    if (!m.text) return;
    const std::string_view text = *m.text;
    m.mentions = extract_mentions(text);
    // The payload is a view into text, so its distance from text.data() is its byte offset.
    // Keeping an offset and a size rather than the view means the entry stays valid when text is
    // moved or copied.
    if (const auto payload = find_profile_payload(text))
        m.profile_span =
            StoredMessage::TextSpan{static_cast<std::size_t>(payload->data() - text.data()), payload->size()};
}

}  // namespace

std::optional<std::string_view> StoredMessage::profile_payload() const {
    // The span only has meaning against the text it was found in, so a missing span or a missing
    // text both give no payload.
    if (!profile_span || !text) return std::nullopt;
    return std::string_view(*text).substr(profile_span->offset, profile_span->size);
}

StoredMessage StoredMessage::from_raw(RawMessage raw) {
    StoredMessage m;
    m.message_id = raw.message_id;
    m.chat_id = raw.chat.id;
    m.date = raw.date;
    m.edit_date = raw.edit_date;
    if (raw.from) {
        RawUser& from = *raw.from;
        m.from_id = from.id;
        // This reads from.username before the next line moves it; swapping the two lines would
        // take the name from a moved-from string.
        m.from_name = from.username ? *from.username : std::move(from.first_name);
        m.from_username = std::move(from.username);
        m.from_is_bot = from.is_bot;
        m.from_is_human = !from.is_bot;
    }
    // Text wins over caption, so a media message that has only a caption still gets its mentions
    // and profile line read.
    m.text = raw.text ? std::move(raw.text) : std::move(raw.caption);
    read_text(m);
    if (raw.reply_to_message) m.reply_to_message_id = raw.reply_to_message->message_id;
    return m;
}

StoredMessage StoredMessage::sent(const RawMessage& answer, const std::optional<RawUser>& sender, std::string text,
                                  std::optional<std::int64_t> reply_to) {
    StoredMessage m;
    m.message_id = answer.message_id;
    m.chat_id = answer.chat.id;
    m.date = answer.date;
    if (sender) {
        m.from_id = sender->id;
        m.from_name = sender->username ? *sender->username : sender->first_name;
        m.from_username = sender->username;
    }
    // Only the agents' bots send through here, whether or not getMe answered.
    m.from_is_bot = true;
    m.from_is_human = false;
    m.text = std::move(text);
    read_text(m);
    // The reply target comes from the caller, not from the answer.
    m.reply_to_message_id = reply_to;
    return m;
}

}  // namespace quorvex::telegram
