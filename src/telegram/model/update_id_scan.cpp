#include "telegram/model/update_id_scan.hpp"

#include <algorithm>
#include <string>

#include "telegram/model/json_reader.hpp"

namespace quorvex::telegram::json {

namespace {

constexpr std::string_view UPDATE_ID_KEY = "update_id";
constexpr std::size_t NPOS = std::string_view::npos;

// One past the closing quote of the string opening at `p`; escapes are passed over unread.
std::size_t string_end(std::string_view text, std::size_t p) {
    for (std::size_t i = p + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return NPOS;
}

bool ends_scalar(char c) { return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Counts the string at [p, end) when it is the key update_id, with its value when that is an id.
void note_key(std::string_view text, std::size_t p, std::size_t end, UpdateIdScan& out) {
    const std::string_view raw = text.substr(p + 1, end - p - 2);
    if (raw != UPDATE_ID_KEY && raw.find('\\') == std::string_view::npos) return;
    // The reader decides what an escaped key says and whether a colon makes it a key.
    Reader r(text, p);
    std::string scratch;
    std::string_view key;
    if (!r.read_key(scratch, key) || key != UPDATE_ID_KEY) return;
    ++out.keys;
    std::int64_t id = 0;
    if (r.read_i64(id)) out.highest = out.highest ? std::max(*out.highest, id) : id;
}

}  // namespace

UpdateIdScan scan_update_ids(std::string_view text, std::size_t start, std::size_t key_depth) {
    UpdateIdScan out;
    std::size_t depth = 0;  // at most one per byte of the text
    std::size_t p = start;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '"') {
            const std::size_t end = string_end(text, p);
            if (end == NPOS) return out;
            if (depth == key_depth) note_key(text, p, end, out);
            if (depth == 0) {
                out.end = end;
                return out;
            }
            p = end;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {  // a number or literal, ended by the container around it
                out.end = p;
                return out;
            }
            if (--depth == 0) {
                out.end = p + 1;
                return out;
            }
        } else if (depth == 0 && ends_scalar(c)) {
            out.end = p;
            return out;
        }
        ++p;
    }
    if (depth == 0 && p > start) out.end = p;  // a number or literal running to the end of the text
    return out;
}

}  // namespace quorvex::telegram::json
