/*
 * Reads the Bot API records through read_record: each read_value overload gives one record's table
 * of keys, presence and members, and nested records recurse through read_field_value into the
 * overload of their type. The UpdateBatch reader is the lenient one. An element that fails without
 * a fatal fault is passed over with scan_update_ids, and its error is stored in place of an
 * update. read_raw_user and read_raw_message each read one whole document.
 */
#include "telegram/model/raw_records.hpp"

#include "telegram/model/raw_readers.hpp"
#include "telegram/model/record_reader.hpp"
#include "telegram/model/update_id_scan.hpp"

namespace quorvex::telegram {

namespace json {

bool read_value(Reader& r, int depth, RawUser& out) {
    // Table order is the array form's order. Since is_bot is the last slot and defaulted,
    // min_array is 3, so [id, first_name, username] is enough, and an object without is_bot leaves
    // it false.
    static constexpr RecordField<RawUser> fields[] = {
        {"id", Presence::required, read_member<&RawUser::id>},
        {"first_name", Presence::required, read_member<&RawUser::first_name>},
        {"username", Presence::optional, read_member<&RawUser::username>},
        {"is_bot", Presence::defaulted, read_member<&RawUser::is_bot>},
    };
    static constexpr RecordShape<RawUser> shape{"struct RawUser", fields};
    return read_record<shape>(r, depth, out);
}

bool read_value(Reader& r, int depth, RawChat& out) {
    static constexpr RecordField<RawChat> fields[] = {
        {"id", Presence::required, read_member<&RawChat::id>},
        {"type", Presence::required, read_member<&RawChat::type>},
        {"title", Presence::optional, read_member<&RawChat::title>},
        {"username", Presence::optional, read_member<&RawChat::username>},
        {"first_name", Presence::optional, read_member<&RawChat::first_name>},
        {"last_name", Presence::optional, read_member<&RawChat::last_name>},
        {"description", Presence::optional, read_member<&RawChat::description>},
        {"pinned_message", Presence::optional, read_member<&RawChat::pinned_message>},
    };
    static constexpr RecordShape<RawChat> shape{"struct RawChat", fields};
    return read_record<shape>(r, depth, out);
}

bool read_value(Reader& r, int depth, RawMessage& out) {
    // reply_to_message recurses into this overload, and chat's pinned_message recurses into it as
    // well; each level goes through enter, so nesting past MAX_JSON_NESTING fails instead of
    // recursing without bound.
    static constexpr RecordField<RawMessage> fields[] = {
        {"message_id", Presence::required, read_member<&RawMessage::message_id>},
        {"date", Presence::required, read_member<&RawMessage::date>},
        {"edit_date", Presence::optional, read_member<&RawMessage::edit_date>},
        {"chat", Presence::required, read_member<&RawMessage::chat>},
        {"from", Presence::optional, read_member<&RawMessage::from>},
        {"text", Presence::optional, read_member<&RawMessage::text>},
        {"caption", Presence::optional, read_member<&RawMessage::caption>},
        {"reply_to_message", Presence::optional, read_member<&RawMessage::reply_to_message>},
    };
    static constexpr RecordShape<RawMessage> shape{"struct RawMessage", fields};
    return read_record<shape>(r, depth, out);
}

bool read_value(Reader& r, int depth, RawUpdate& out) {
    static constexpr RecordField<RawUpdate> fields[] = {
        {"update_id", Presence::required, read_member<&RawUpdate::update_id>},
        {"message", Presence::optional, read_member<&RawUpdate::message>},
        {"edited_message", Presence::optional, read_member<&RawUpdate::edited_message>},
        {"channel_post", Presence::optional, read_member<&RawUpdate::channel_post>},
    };
    static constexpr RecordShape<RawUpdate> shape{"struct RawUpdate", fields};
    return read_record<shape>(r, depth, out);
}

bool read_value(Reader& r, int depth, std::vector<RawUpdate>& out) {
    // emplace_back adds the element before it is read, so on a failure a partly filled update is
    // left at the end of out.
    return read_list(r, depth, [&](int d) { return read_value(r, d, out.emplace_back()); });
}

// GCC 12 sees the variant inside Result as possibly uninitialized when it is moved here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool read_value(Reader& r, int depth, UpdateBatch& out) {
    return read_list(r, depth, [&](int d) {
        // peek skips white space first, so start is the element's first byte, where the scan must
        // begin.
        r.peek();
        const std::size_t start = r.pos();
        RawUpdate update;
        if (read_value(r, d, update)) {
            const std::int64_t id = update.update_id;
            out.entries.push_back(UpdateEntry{std::move(update), id});
            return true;
        }
        // A fatal fault means the text itself is broken and no end can be trusted, so the whole
        // batch fails.
        if (r.fatal()) return false;
        // The element is no update, or too deep to read, but the text may still be
        // sound: pass over it unread, keeping its update_id when it has exactly one.
        const UpdateIdScan scan = scan_update_ids(r.text(), start, 1);
        if (scan.end == std::string_view::npos) return false;
        // The error is taken before clear_error, and clearing lets the next element record its own
        // first fault.
        Error why = r.error();
        r.clear_error();
        r.seek(scan.end);
        // An id is kept only when the scan counted exactly one update_id key. For example,
        // {"update_id":5,"message":7} fails on message's type, and its entry keeps 5.
        out.entries.push_back(UpdateEntry{std::move(why), scan.keys == 1 ? scan.highest : std::nullopt});
        return true;
    });
}
#pragma GCC diagnostic pop

}  // namespace json

Result<RawUser> read_raw_user(std::string_view text) {
    return json::read_document<RawUser>(text,
                                        [](json::Reader& r, int d, RawUser& v) { return json::read_value(r, d, v); });
}

Result<RawMessage> read_raw_message(std::string_view text) {
    return json::read_document<RawMessage>(text, [](json::Reader& r, int d, RawMessage& v) {
        return json::read_value(r, d, v);
    });
}

}  // namespace quorvex::telegram
