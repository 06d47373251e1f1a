#pragma once
// What the program knows of a chat (`ChatInfo`) and the part of it that the
// chat cache file keeps across restarts (`CachedChat`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "errors/result.hpp"

namespace quorvex::telegram {

struct ChatInfo {
    std::int64_t id = 0;
    std::string type;
    std::optional<std::string> title;
    std::optional<std::string> username;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> description;
    std::optional<std::string> pinned_message;  // the pinned message's text, else its caption

    // The object in declared key order; absent fields left out.
    nlohmann::ordered_json to_json() const;
    // Compact JSON text of to_json(). Ill-formed UTF-8 is written as U+FFFD, so it never fails.
    std::string serialize() const;
};

// Compact JSON array of chats: "[" + each serialize() joined by "," + "]".
std::string serialize_chat_list(const std::vector<ChatInfo>& chats);

struct CachedChat {
    std::int64_t id = 0;
    std::string type;
    std::optional<std::string> title;
    std::optional<std::string> username;

    // The object with every key, "title" and "username" null when absent.
    nlohmann::ordered_json serialize() const;
    // One whole JSON text (object or array form); unknown keys ignored.
    static Result<CachedChat> deserialize(std::string_view json);
};

// The most bytes a chat cache file has: the hub writes no more and reads up to
// this much, so a file it wrote can always be read back. A cached chat takes
// about 100 bytes, 230 with a long title, so this holds some 150,000 to 330,000
// chats, past the 90,000 of the busiest hub seen (20 MB); reading it at start-up
// holds its text and its chats in memory once, some 80 MB at most.
inline constexpr std::size_t MAX_CHAT_CACHE_BYTES = std::size_t{32} << 20;

// The chat cache file's text: a JSON array pretty-printed with a two-space
// indent, "[]" when empty, no line feed at the end.
std::string write_chat_cache(const std::vector<CachedChat>& chats);

struct BoundedChatCache {
    std::string text;
    std::size_t chats = 0;  // how many of the given chats it holds: the first ones
};
// The same text with as many of the first `chats` as fit in `max_bytes`.
BoundedChatCache write_chat_cache_within(const std::vector<CachedChat>& chats, std::size_t max_bytes);
// Reads the file's text; the first element that fails fails the whole array.
Result<std::vector<CachedChat>> read_chat_cache(std::string_view json);

}  // namespace quorvex::telegram
