#include "telegram/model/raw_records.hpp"

#include "telegram/model/raw_readers.hpp"
#include "telegram/model/record_reader.hpp"
#include "telegram/model/update_id_scan.hpp"

namespace quorvex::telegram {

namespace json {

bool read_value(Reader& r, int depth, RawUser& out) {
    static constexpr std::string_view keys[] = {"id", "first_name", "username", "is_bot"};
    static constexpr RecordShape shape{"struct RawUser", "struct RawUser with 4 elements",
                                       keys, 0b0011, 3};
    return read_record(r, depth, shape, [&](std::size_t field, int) {
        switch (field) {
            case 0: return r.read_i64(out.id);
            case 1: return r.read_string(out.first_name);
            case 2: return read_opt_string(r, out.username);
            default: return r.read_bool(out.is_bot);
        }
    });
}

bool read_value(Reader& r, int depth, RawChat& out) {
    static constexpr std::string_view keys[] = {"id", "type", "title", "username", "first_name", "last_name", "description", "pinned_message"};
    static constexpr RecordShape shape{
        "struct RawChat", "struct RawChat with 8 elements",
        keys,
        0b0000'0011, 8};
    return read_record(r, depth, shape, [&](std::size_t field, int d) {
        switch (field) {
            case 0: return r.read_i64(out.id);
            case 1: return r.read_string(out.type);
            case 2: return read_opt_string(r, out.title);
            case 3: return read_opt_string(r, out.username);
            case 4: return read_opt_string(r, out.first_name);
            case 5: return read_opt_string(r, out.last_name);
            case 6: return read_opt_string(r, out.description);
            default: return read_optional(r, out.pinned_message, [&](RawMessage& m) { return read_value(r, d, m); });
        }
    });
}

bool read_value(Reader& r, int depth, RawMessage& out) {
    static constexpr std::string_view keys[] = {"message_id", "date", "edit_date", "chat", "from", "text", "caption", "reply_to_message"};
    static constexpr RecordShape shape{
        "struct RawMessage", "struct RawMessage with 8 elements",
        keys,
        0b0000'1011, 8};
    return read_record(r, depth, shape, [&](std::size_t field, int d) {
        switch (field) {
            case 0: return r.read_i64(out.message_id);
            case 1: return r.read_i64(out.date);
            case 2: return read_opt_i64(r, out.edit_date);
            case 3: return read_value(r, d, out.chat);
            case 4: return read_optional(r, out.from, [&](RawUser& u) { return read_value(r, d, u); });
            case 5: return read_opt_string(r, out.text);
            case 6: return read_opt_string(r, out.caption);
            default: return read_optional(r, out.reply_to_message, [&](RawMessage& m) { return read_value(r, d, m); });
        }
    });
}

bool read_value(Reader& r, int depth, RawUpdate& out) {
    static constexpr std::string_view keys[] = {"update_id", "message", "edited_message", "channel_post"};
    static constexpr RecordShape shape{"struct RawUpdate", "struct RawUpdate with 4 elements",
                                       keys, 0b0001, 4};
    return read_record(r, depth, shape, [&](std::size_t field, int d) {
        const auto message = [&](OptionalBox<RawMessage>& slot) {
            return read_optional(r, slot, [&](RawMessage& m) { return read_value(r, d, m); });
        };
        switch (field) {
            case 0: return r.read_i64(out.update_id);
            case 1: return message(out.message);
            case 2: return message(out.edited_message);
            default: return message(out.channel_post);
        }
    });
}

bool read_value(Reader& r, int depth, std::vector<RawUpdate>& out) {
    return read_list(r, depth, [&](int d) { return read_value(r, d, out.emplace_back()); });
}

// GCC 12 sees the variant inside Result as possibly uninitialized when it is moved here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool read_value(Reader& r, int depth, UpdateBatch& out) {
    return read_list(r, depth, [&](int d) {
        r.peek();
        const std::size_t start = r.pos();
        RawUpdate update;
        if (read_value(r, d, update)) {
            const std::int64_t id = update.update_id;
            out.entries.push_back(UpdateEntry{std::move(update), id});
            return true;
        }
        if (r.fatal()) return false;
        // The element is no update, or too deep to read, but the text may still be
        // sound: pass over it unread, keeping its update_id when it has exactly one.
        const UpdateIdScan scan = scan_update_ids(r.text(), start, 1);
        if (scan.end == std::string_view::npos) return false;
        Error why = r.error();
        r.clear_error();
        r.seek(scan.end);
        out.entries.push_back(UpdateEntry{std::move(why), scan.keys == 1 ? scan.highest : std::nullopt});
        return true;
    });
}
#pragma GCC diagnostic pop

}  // namespace json

Result<RawUser> read_raw_user(std::string_view text) {
    return json::read_document<RawUser>(text, [](json::Reader& r, int d, RawUser& v) { return json::read_value(r, d, v); });
}

Result<RawChat> read_raw_chat(std::string_view text) {
    return json::read_document<RawChat>(text, [](json::Reader& r, int d, RawChat& v) { return json::read_value(r, d, v); });
}

Result<RawMessage> read_raw_message(std::string_view text) {
    return json::read_document<RawMessage>(text,
                                           [](json::Reader& r, int d, RawMessage& v) { return json::read_value(r, d, v); });
}

Result<RawUpdate> read_raw_update(std::string_view text) {
    return json::read_document<RawUpdate>(text,
                                          [](json::Reader& r, int d, RawUpdate& v) { return json::read_value(r, d, v); });
}

Result<std::vector<RawUpdate>> read_raw_updates(std::string_view text) {
    return json::read_document<std::vector<RawUpdate>>(
        text, [](json::Reader& r, int d, std::vector<RawUpdate>& v) { return json::read_value(r, d, v); });
}

}  // namespace quorvex::telegram
