/*
 * Checks the JSON forms of chat and profile records. ChatInfo and ProfilePayload write compact
 * objects that leave absent fields out, while the chat cache file form is indented and writes
 * absent fields as null. The bounded cache writer keeps only whole chats that fit. The readers
 * take either an object or a positional array and report faults as text with line and column,
 * which these cases compare whole.
 */
#include "telegram/model/chat_records.hpp"

#include <gtest/gtest.h>

#include "telegram/model/profile_payload.hpp"

namespace quorvex::telegram {
namespace {

ChatInfo chat_info(std::int64_t id, std::string type) {
    ChatInfo chat;
    chat.id = id;
    chat.type = std::move(type);
    return chat;
}

CachedChat cached(std::int64_t id, std::string type, std::optional<std::string> title = std::nullopt,
                  std::optional<std::string> username = std::nullopt) {
    CachedChat chat;
    chat.id = id;
    chat.type = std::move(type);
    chat.title = std::move(title);
    chat.username = std::move(username);
    return chat;
}

ProfilePayload payload(std::optional<std::string> name, std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> description = std::nullopt) {
    ProfilePayload p;
    p.name = std::move(name);
    p.model = std::move(model);
    p.description = std::move(description);
    return p;
}

// Absent fields are left out and present ones follow declaration order; the every-field case lists
// ChatInfo's eight members in that order. Quotes and line breaks inside strings are escaped.
TEST(ChatInfoTest, CompactObjectInDeclaredOrder) {
    struct Case {
        std::string_view name;
        ChatInfo chat;
        std::string json;
    };
    const Case cases[] = {
        {"id, type and first name",
         [] {
             auto c = chat_info(5, "private");
             c.first_name = "Ann";
             return c;
         }(),
         R"({"id":5,"type":"private","first_name":"Ann"})"},
        {"negative id", chat_info(-1001234567890, "supergroup"), R"({"id":-1001234567890,"type":"supergroup"})"},
        {"every field", ChatInfo{-1, "group", "T\"eam", "team", "F", "L", "line\nbreak", "pinned"},
         R"({"id":-1,"type":"group","title":"T\"eam","username":"team","first_name":"F","last_name":"L","description":"line\nbreak","pinned_message":"pinned"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chat.serialize(), c.json);
    }
    // A list is its elements' compact forms joined by commas, and an empty list is [].
    EXPECT_EQ(serialize_chat_list({}), "[]");
    EXPECT_EQ(serialize_chat_list({chat_info(1, "a"), chat_info(2, "b")}),
              R"([{"id":1,"type":"a"},{"id":2,"type":"b"}])");
}

// The file form writes every field, using null for absent ones, one per line with two-space
// indents. Reading it back turns those nulls into absent fields. An empty list is just [] with no
// line breaks.
TEST(CachedChatTest, FileFormRoundTrips) {
    const std::vector<CachedChat> chats = {cached(-5, "group"), cached(7, "private", "T", "u")};
    const std::string text = write_chat_cache(chats);
    EXPECT_EQ(
        text,
        "[\n  {\n    \"id\": -5,\n    \"type\": \"group\",\n    \"title\": null,\n    \"username\": null\n  },\n"
        "  {\n    \"id\": 7,\n    \"type\": \"private\",\n    \"title\": \"T\",\n    \"username\": \"u\"\n  }\n]");
    EXPECT_EQ(write_chat_cache({}), "[]");

    const auto back = read_chat_cache(text);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_FALSE((*back)[0].title);
    EXPECT_FALSE((*back)[0].username);
    EXPECT_EQ((*back)[1].username, "u");
}

// The bound is on the bytes written: the chats that fit, in the order given,
// in the same form as the whole list, so what it leaves reads back.
TEST(CachedChatTest, TheFileFormKeepsWithinItsBound) {
    const std::vector<CachedChat> chats = {cached(1, "private"), cached(-2, "group", "Two"),
                                           cached(3, "private", "x", "y")};
    const std::string whole = write_chat_cache(chats);
    // This is the byte count of the first two chats written alone, the bound at which the third no
    // longer fits.
    const std::size_t two = write_chat_cache({chats[0], chats[1]}).size();
    struct Case {
        std::string_view name;
        std::size_t max_bytes;
        std::size_t chats;
    };
    // A bound one byte under the whole list drops the third chat rather than cutting it. With 10
    // bytes no chat fits, so only the empty list is written.
    const Case cases[] = {
        {"exactly the whole list", whole.size(), 3},
        {"a byte short of it", whole.size() - 1, 2},
        {"exactly two", two, 2},
        {"too small for one", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bounded = write_chat_cache_within(chats, c.max_bytes);
        EXPECT_EQ(bounded.chats, c.chats);
        // The allowance of 2 bytes covers the [] written when no chat fits.
        EXPECT_LE(bounded.text.size(), std::max<std::size_t>(c.max_bytes, 2));
        const std::vector<CachedChat> first(chats.begin(), chats.begin() + static_cast<std::ptrdiff_t>(c.chats));
        // The kept text is exactly the whole-list form of a prefix, which is why it reads back.
        EXPECT_EQ(bounded.text, write_chat_cache(first));
        const auto back = read_chat_cache(bounded.text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->size(), c.chats);
    }
}

// The reader ignores keys it does not know and refuses missing or duplicate fields. Its array form
// is id, type, then title and username: two or three values read, a single value is too few, and a
// fifth value is trailing text.
TEST(CachedChatTest, ReaderTexts) {
    struct Case {
        std::string_view name;
        std::string_view json;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {"extra keys of a full chat",
         R"({"id":1,"type":"group","first_name":"F","description":"d","pinned_message":"p"})", ""},
        {"missing type", R"({"id":1,"title":"T"})", "missing field `type` at line 1 column 20"},
        {"missing id", R"({"type":"group"})", "missing field `id` at line 1 column 16"},
        {"duplicate title", R"({"id":1,"type":"g","title":"a","title":"b"})",
         "duplicate field `title` at line 1 column 40"},
        {"array form with id and type", R"([1,"group"])", ""},
        {"array form stops after title", R"([1,"group","T"])", ""},
        {"array form with one value", "[1]",
         "invalid length 1, expected struct CachedChat with 4 elements at line 1 column 3"},
        {"array form with five values", R"([1,"g",null,null,5])", "trailing characters at line 1 column 18"},
        {"not an object", "3", "invalid type: integer `3`, expected struct CachedChat at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = CachedChat::deserialize(c.json);
        EXPECT_EQ(got ? std::string() : got.error().text(), c.error);
    }

    // One bad element fails the whole file. Column 33 is the closing brace of the second element.
    const auto broken = read_chat_cache(R"([{"id":1,"type":"group"},{"id":2}])");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "missing field `type` at line 1 column 33");
    const auto not_array = read_chat_cache(R"({"id":1,"type":"group"})");
    ASSERT_FALSE(not_array);
    EXPECT_EQ(not_array.error().text(), "invalid type: map, expected a sequence at line 1 column 1");
}

// The payload writes only present fields in declared order, so an all-absent payload gives {}.
// Reading ignores unknown keys and takes null as absent. Its array form refuses two values where a
// cache entry takes two.
TEST(ProfilePayloadTest, WritesAndReads) {
    struct WriteCase {
        std::string_view name;
        ProfilePayload payload;
        std::string json;
    };
    const WriteCase writes[] = {
        {"name only", payload("Ann"), R"({"name":"Ann"})"},
        {"nothing", payload(std::nullopt), "{}"},
        {"all in order", payload("A", "m", "two\nlines"), R"({"name":"A","model":"m","description":"two\nlines"})"},
    };
    for (const WriteCase& c : writes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.payload.serialize(), c.json);
    }

    struct ReadCase {
        std::string_view name;
        std::string_view json;
        std::string error;
    };
    const ReadCase reads[] = {
        {"other keys ignored", R"({"name":"A","version":2,"model":null})", ""},
        {"duplicate", R"({"name":"A","name":"B"})", "duplicate field `name` at line 1 column 20"},
        {"array form needs three", R"(["A","m"])",
         "invalid length 2, expected struct ProfilePayload with 3 elements at line 1 column 9"},
        {"trailing text", R"({"name":"A"} and more)", "trailing characters at line 1 column 14"},
        {"wrong type", R"({"model":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
    };
    for (const ReadCase& c : reads) {
        SCOPED_TRACE(c.name);
        const auto got = ProfilePayload::deserialize(c.json);
        EXPECT_EQ(got ? std::string() : got.error().text(), c.error);
    }
    // A positional null reads as an absent model.
    const auto read = ProfilePayload::deserialize(R"(["A",null,"d"])");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, "A");
    EXPECT_FALSE(read->model);
    EXPECT_EQ(read->description, "d");
}

}  // namespace
}  // namespace quorvex::telegram
