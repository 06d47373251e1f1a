/*
 * Writes chat records as JSON through nlohmann ordered_json and reads the cache form back through
 * the record reader. ChatInfo goes out compact, with absent fields left out. CachedChat goes out
 * with every key, using null for missing strings, so cache entries share one shape.
 * write_chat_cache_within builds the pretty-printed cache array one element at a time, so it can
 * stop before a byte limit; write_chat_cache is the same with no limit. read_chat_cache reads the
 * array with the same per-chat field table that CachedChat::deserialize uses.
 */
#include "telegram/model/chat_records.hpp"

#include <nlohmann/json.hpp>

#include "telegram/model/record_reader.hpp"

namespace quorvex::telegram {

namespace {

// With this handler, dump writes invalid UTF-8 in strings as U+FFFD instead of throwing.
constexpr auto REPLACE_INVALID_UTF8 = nlohmann::ordered_json::error_handler_t::replace;

bool read_cached_chat(json::Reader& r, int depth, CachedChat& out) {
    using json::Presence;
    using json::read_member;
    // id and type are required; title and username are `defaulted` rather than required.
    static constexpr json::RecordField<CachedChat> fields[] = {
        {"id", Presence::required, read_member<&CachedChat::id>},
        {"type", Presence::required, read_member<&CachedChat::type>},
        {"title", Presence::defaulted, read_member<&CachedChat::title>},
        {"username", Presence::defaulted, read_member<&CachedChat::username>},
    };
    static constexpr json::RecordShape<CachedChat> shape{"struct CachedChat", fields};
    return json::read_record<shape>(r, depth, out);
}

}  // namespace

nlohmann::ordered_json ChatInfo::to_json() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id;
    object["type"] = type;
    const auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value) object[key] = *value;
    };
    put("title", title);
    put("username", username);
    put("first_name", first_name);
    put("last_name", last_name);
    put("description", description);
    put("pinned_message", pinned_message);
    return object;
}

// An indent of -1 gives compact output with no line breaks.
std::string ChatInfo::serialize() const { return to_json().dump(-1, ' ', false, REPLACE_INVALID_UTF8); }

std::string serialize_chat_list(const std::vector<ChatInfo>& chats) {
    std::string out = "[";
    for (const ChatInfo& chat : chats) {
        // A size above 1 means an element already follows the opening bracket, so a comma goes
        // before the next one.
        if (out.size() > 1) out.push_back(',');
        out += chat.serialize();
    }
    out.push_back(']');
    return out;
}

nlohmann::ordered_json CachedChat::serialize() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id;
    object["type"] = type;
    // An absent title or username is written as JSON null, never left out, so every cached object
    // has all four keys.
    object["title"] = title ? nlohmann::ordered_json(*title) : nlohmann::ordered_json(nullptr);
    object["username"] = username ? nlohmann::ordered_json(*username) : nlohmann::ordered_json(nullptr);
    return object;
}

Result<CachedChat> CachedChat::deserialize(std::string_view text) {
    return json::read_document<CachedChat>(text, read_cached_chat);
}

std::string write_chat_cache(const std::vector<CachedChat>& chats) {
    // npos as the limit can never be exceeded, so every chat is written.
    return write_chat_cache_within(chats, std::string::npos).text;
}

BoundedChatCache write_chat_cache_within(const std::vector<CachedChat>& chats, std::size_t max_bytes) {
    // What the array's pretty form puts around its elements and between two of them.
    constexpr std::string_view ARRAY_OPEN = "[\n", ARRAY_SEPARATOR = ",\n", ARRAY_CLOSE = "\n]";
    // Starts as the empty-array text, which is returned unchanged when no chat is given or the
    // first one does not fit.
    BoundedChatCache out{.text = "[]", .chats = 0};
    std::string text{ARRAY_OPEN};
    for (const CachedChat& chat : chats) {
        // One element as the array's pretty form writes it: the lines between the
        // brackets of an array holding only it (no string holds a raw line feed).
        const std::string alone =
            nlohmann::ordered_json::array({chat.serialize()}).dump(2, ' ', false, REPLACE_INVALID_UTF8);
        // Cuts away the "[\n" and "\n]" around the single element and keeps its lines as they are.
        // Those lines already carry the two-space indent an element has inside the full array,
        // because it was dumped at the same depth.
        const std::string_view element =
            std::string_view(alone).substr(ARRAY_OPEN.size(), alone.size() - ARRAY_OPEN.size() - ARRAY_CLOSE.size());
        // The closing bracket is counted too, so the finished text stays within max_bytes. For
        // example, with text at 10 bytes, a second element of 40 bytes needs 2 + 40 + 2 = 44 and
        // is written only if 54 <= max_bytes.
        const std::size_t needed = (out.chats == 0 ? 0 : ARRAY_SEPARATOR.size()) + element.size() + ARRAY_CLOSE.size();
        // Stops at the first chat that does not fit, so the result is always a prefix of the
        // input; smaller chats after it are not tried.
        if (text.size() + needed > max_bytes) break;
        if (out.chats > 0) text += ARRAY_SEPARATOR;
        text += element;
        ++out.chats;
    }
    // The close is added only when at least one chat was written; otherwise the lone "[" is
    // dropped and the text stays "[]".
    if (out.chats > 0) out.text = std::move(text) + std::string(ARRAY_CLOSE);
    return out;
}

Result<std::vector<CachedChat>> read_chat_cache(std::string_view text) {
    return json::read_document<std::vector<CachedChat>>(text, [](json::Reader& r, int depth, auto& out) {
        // Each element is read into a freshly appended CachedChat, and the first element that
        // fails ends the whole read.
        return json::read_list(r, depth, [&](int d) { return read_cached_chat(r, d, out.emplace_back()); });
    });
}

}  // namespace quorvex::telegram
