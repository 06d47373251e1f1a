/*
 * Checks the readers of Telegram Bot API records (users, chats, messages, updates and the response
 * envelope) on good and bad JSON, comparing each fault's whole error text, including line and
 * column. Records read from objects or positional arrays, skip unknown keys of any shape, and turn
 * ill-formed text into U+FFFD instead of failing. Nesting is capped at 128 levels. A getUpdates
 * answer read as an UpdateBatch keeps each element's own result and update_id, so one bad update
 * costs only itself, while broken JSON or a truncated body fails the whole answer.
 */
#include "telegram/model/raw_records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/json_texts.hpp"
#include "telegram/model/api_response.hpp"

namespace quorvex::telegram {
namespace {

// Success is written as (read), so a case's expected outcome, success or a given fault, is a
// single string to compare.
template <class T>
std::string error_text(const Result<T>& r) {
    return r ? std::string("(read)") : r.error().text();
}

using quorvex::testing::nested_arrays;

struct RecordCase {
    std::string_view name;
    std::string json;
    std::string error;  // empty: reads
};

// The record read as an answer's result, the way the program reads it; a
// fault's column counts the 20 bytes of `{"ok":true,"result":` before it.
template <class R>
Result<R> read_as_result(std::string_view json) {
    // The prefix is 20 bytes. The chat case {"id":5} faults at column 28: its closing brace is at
    // byte 8, plus 20.
    auto answer = read_api_response<R>(R"({"ok":true,"result":)" + std::string(json) + "}");
    if (!answer) return std::move(answer).error();
    // An ok answer with a null result reads successfully, so this helper turns it into an error.
    if (!answer->result) return Error("no result");
    return std::move(*answer->result);
}

// One update read as the only element of a getUpdates answer, element by
// element as the poller reads it: 21 bytes come before it.
Result<RawUpdate> read_as_only_update(std::string_view json) {
    // Here the prefix is 21 bytes, counting the opening bracket. The update {"message":null} is 16
    // bytes, so its missing update_id is reported at column 37.
    auto answer = read_api_response<UpdateBatch>(R"({"ok":true,"result":[)" + std::string(json) + "]}");
    if (!answer) return std::move(answer).error();
    if (!answer->result || answer->result->entries.size() != 1) return Error("not one entry");
    return std::move(answer->result->entries.front().update);
}

void check(const RecordCase& c, const std::string& got) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got, c.error.empty() ? std::string("(read)") : c.error) << c.json;
}

// A missing, duplicated or mistyped field is refused, and integers must fit an i64 with no
// fraction or exponent. Values under unknown keys are skipped whatever their shape. The array form
// is id, first name, username and is_bot; three values read, while one or none do not.
TEST(RecordReaderTest, UserBodies) {
    // The nesting cases count the record object as a level: 127 arrays under it make 128 levels
    // and read, while 128 arrays fail. With 100000 open brackets after {"x":, the fault is at
    // column 133. That is the 128th bracket counting from column 6, where the 129th level would
    // start.
    const RecordCase cases[] = {
        {"minimal", R"({"id":1,"first_name":"Ann"})", ""},
        {"unknown keys of every kind",
         R"({"id":1,"x":{"a":[1,-2.5e3,{"b":null}],"c":"\u00e9\n"},"first_name":"Ann","y":[],"z":{},"w":false})", ""},
        {"is_bot null", R"({"id":1,"first_name":"Ann","is_bot":null})",
         "invalid type: null, expected a boolean at line 1 column 40"},
        {"missing id", R"({"first_name":"Ann"})", "missing field `id` at line 1 column 20"},
        {"missing first_name", R"({"id":1})", "missing field `first_name` at line 1 column 8"},
        {"duplicate id", R"({"id":1,"id":2,"first_name":"A"})", "duplicate field `id` at line 1 column 14"},
        {"id as string", R"({"id":"1","first_name":"A"})",
         "invalid type: string \"1\", expected i64 at line 1 column 9"},
        {"id with fraction", R"({"id":1.0,"first_name":"A"})",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 9"},
        {"id with exponent", R"({"id":1e3,"first_name":"A"})",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 9"},
        {"id past i64", R"({"id":9223372036854775808,"first_name":"A"})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
        {"id past u64", R"({"id":-99999999999999999999,"first_name":"A"})",
         "invalid type: floating point `-1e20`, expected i64 at line 1 column 27"},
        {"id beyond the double range", R"({"id":1e400,"first_name":"A"})",
         "invalid type: floating point `1e400`, expected i64 at line 1 column 11"},
        {"id at i64 minimum", R"({"id":-9223372036854775808,"first_name":"A"})", ""},
        {"first_name a number", R"({"id":1,"first_name":5})",
         "invalid type: integer `5`, expected a string at line 1 column 22"},
        {"array form with null username", R"([1,"Ann",null])", ""},
        {"array form all four", R"([1,"Ann","ann",true])", ""},
        {"array form wrong type", "[1,2,3,4]", "invalid type: integer `2`, expected a string at line 1 column 4"},
        {"array form too short", "[1]", "invalid length 1, expected struct RawUser with 4 elements at line 1 column 3"},
        {"array form empty", "[]", "invalid length 0, expected struct RawUser with 4 elements at line 1 column 2"},
        {"array form too long", R"([1,"A",null,true,5])", "trailing characters at line 1 column 18"},
        {"not an object", R"("Ann")", "invalid type: string \"Ann\", expected struct RawUser at line 1 column 5"},
        {"null", "null", "invalid type: null, expected struct RawUser at line 1 column 4"},
        {"trailing value", R"({"id":1,"first_name":"A"} {})", "trailing characters at line 1 column 27"},
        {"trailing white space", " {\"id\":1,\"first_name\":\"A\"} \r\n\t", ""},
        {"second line", "{\"id\":1,\n  \"first_name\":false}",
         "invalid type: boolean `false`, expected a string at line 2 column 20"},
        {"malformed unknown value", R"({"id":1,"first_name":"A","x":tru})", "invalid literal at line 1 column 30"},
        {"unclosed unknown array", R"({"id":1,"first_name":"A","x":[1,})", "expected value at line 1 column 33"},
        {"missing colon", R"({"id" 1})", "expected `:` at line 1 column 7"},
        {"missing comma", R"({"id":1 "first_name":"A"})", "expected `,` or `}` at line 1 column 9"},
        {"unquoted key", R"({id:1})", "key must be a string at line 1 column 2"},
        {"bad escape", R"({"id":1,"first_name":"\q"})", "invalid escape at line 1 column 24"},
        {"lone surrogate", R"({"id":1,"first_name":"\ud800"})", ""},
        {"bad hex in a surrogate's partner", R"({"id":1,"first_name":"\ud800\uzzzz"})",
         "invalid escape at line 1 column 31"},
        {"raw line feed in string", "{\"id\":1,\"first_name\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
        {"ill-formed UTF-8", "{\"id\":1,\"first_name\":\"\xC3\x28\"}", ""},
        {"ill-formed UTF-8 in an unknown value", "{\"id\":1,\"x\":[\"\xFF\xED\xA0\x80\"],\"first_name\":\"A\"}", ""},
        {"leading zero", R"({"id":01,"first_name":"A"})", "expected `,` or `}` at line 1 column 8"},
        {"cut off", R"({"id":1,"first_)", "EOF while parsing a string at line 1 column 15"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"127 nested arrays under the record", R"({"id":1,"first_name":"A","x":)" + nested_arrays(127) + "}", ""},
        {"128 nested arrays under the record", R"({"id":1,"first_name":"A","x":)" + nested_arrays(128) + "}",
         "nesting deeper than 128 levels at line 1 column 157"},
        {"deep input stays bounded", R"({"x":)" + std::string(100000, '['),
         "nesting deeper than 128 levels at line 1 column 133"},
    };
    // Users are read on their own, so columns count from the start of each case.
    for (const RecordCase& c : cases) check(c, error_text(read_raw_user(c.json)));
}

// Escapes decode to UTF-8, and a surrogate pair decodes to one four-byte character. An object
// without username reads it as absent, and the array form fills username and is_bot by position.
TEST(RecordReaderTest, UserFields) {
    const auto human =
        read_raw_user(R"({"id":-7,"first_name":"Zo\u00eb \ud83d\ude00","is_bot":false,"language_code":"en"})");
    ASSERT_TRUE(human) << human.error().text();
    EXPECT_EQ(human->id, -7);
    EXPECT_EQ(human->first_name, "Zo\u00eb \U0001F600");
    EXPECT_FALSE(human->username);
    EXPECT_FALSE(human->is_bot);

    const auto bot = read_raw_user(R"([42,"Helper","helper_bot",true])");
    ASSERT_TRUE(bot) << bot.error().text();
    EXPECT_EQ(bot->username, "helper_bot");
    EXPECT_TRUE(bot->is_bot);
}

// Telegram passes on what its clients send, half an emoji included: a bad unit
// costs only itself (read as U+FFFD), never the record or the batch around it.
TEST(RecordReaderTest, IllFormedTextReadsAsReplacementCharacters) {
    // U+FFFD in UTF-8. A sequence cut short costs one of these in all, while an overlong,
    // surrogate or out-of-range sequence costs one per byte, as the cases below expect.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string_view name;
        std::string written;  // between the quotes of first_name
        std::string read;
    } cases[] = {
        {"lone leading surrogate at the end", R"(half an emoji \ud83d)", "half an emoji " + fffd},
        {"lone leading surrogate before text", R"(\ud83dx)", fffd + "x"},
        {"leading surrogate before a plain escape", R"(\ud83d\u0041)", fffd + "A"},
        {"leading surrogate before a whole pair", R"(\ud83d\ud83d\ude00)", fffd + "\U0001F600"},
        {"lone trailing surrogate", R"(a\ude00b)", "a" + fffd + "b"},
        {"pair in the wrong order", R"(\ude00\ud83d)", fffd + fffd},
        {"whole pair", R"(\ud83d\ude00)", "\U0001F600"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + fffd + "b"},
        {"bytes that never start a sequence", "\xC0\xC1\xF5\xFE\xFF", fffd + fffd + fffd + fffd + fffd},
        {"overlong two bytes", "\xC0\xAF", fffd + fffd},
        {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"overlong four bytes", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"three bytes cut short before text", "\xE2\x82x", fffd + "x"},
        {"four bytes cut short by the end of the string", "ok \xF0\x9F\x98", "ok " + fffd},
        {"lead byte at the end of the string", "\xC3", fffd},
        {"lead byte before a whole sequence", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
        {"lead byte before ASCII", "\xC3\x28", fffd + "("},
        {"well-formed text is kept", "Zo\xC3\xAB \xF0\x9F\x98\x80 \xE2\x82\xAC",
         "Zo\xC3\xAB \xF0\x9F\x98\x80 \xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The username after the bad text must still read as after, so a bad unit does not disturb
        // the rest of the record.
        const auto user = read_raw_user(R"({"id":1,"first_name":")" + c.written + R"(","username":"after"})");
        ASSERT_TRUE(user) << user.error().text();
        EXPECT_EQ(user->first_name, c.read);
        EXPECT_EQ(user->username, "after");
    }
}

// Chats and updates go through the envelope, so their columns include its 20 or 21 bytes; messages
// are read alone. A chat's type may be any string, but RawChat and RawMessage array forms shorter
// than eight values are refused. A fault inside a reply is reported at its own column.
TEST(RecordReaderTest, ChatMessageAndUpdateBodies) {
    const RecordCase chats[] = {
        {"private chat", R"({"id":5,"type":"private","first_name":"Ann"})", ""},
        {"any type text", R"({"id":5,"type":"something new"})", ""},
        {"missing type", R"({"id":5})", "missing field `type` at line 1 column 28"},
        {"type null", R"({"id":5,"type":null})", "invalid type: null, expected a string at line 1 column 39"},
        {"pinned message not a message", R"({"id":5,"type":"group","pinned_message":7})",
         "invalid type: integer `7`, expected struct RawMessage at line 1 column 61"},
        {"array form short", R"([5,"group"])",
         "invalid length 2, expected struct RawChat with 8 elements at line 1 column 31"},
        {"array form whole", R"([5,"group","T",null,null,null,null,null])", ""},
    };
    for (const RecordCase& c : chats) check(c, error_text(read_as_result<RawChat>(c.json)));

    const RecordCase messages[] = {
        {"text message", R"({"message_id":1,"date":2,"chat":{"id":5,"type":"private"},"text":"hi"})", ""},
        {"missing chat", R"({"message_id":1,"date":2})", "missing field `chat` at line 1 column 25"},
        {"chat null", R"({"message_id":1,"date":2,"chat":null})",
         "invalid type: null, expected struct RawChat at line 1 column 36"},
        {"date with fraction", R"({"message_id":1,"date":2.5,"chat":{"id":5,"type":"p"}})",
         "invalid type: floating point `2.5`, expected i64 at line 1 column 26"},
        {"sender not a user", R"({"message_id":1,"date":2,"chat":{"id":5,"type":"p"},"from":[]})",
         "invalid length 0, expected struct RawUser with 4 elements at line 1 column 61"},
        {"fault deep in a reply",
         R"({"message_id":1,"date":2,"chat":{"id":5,"type":"p"},"reply_to_message":{"message_id":"x"}})",
         "invalid type: string \"x\", expected i64 at line 1 column 88"},
        {"array form short", R"([1,2,null,{"id":5,"type":"p"}])",
         "invalid length 4, expected struct RawMessage with 8 elements at line 1 column 30"},
    };
    for (const RecordCase& c : messages) check(c, error_text(read_raw_message(c.json)));

    const RecordCase updates[] = {
        {"callback only", R"({"update_id":9,"callback_query":{"id":"abc","data":"x"}})", ""},
        {"missing update_id", R"({"message":null})", "missing field `update_id` at line 1 column 37"},
        {"update_id as string", R"({"update_id":"9"})", "invalid type: string \"9\", expected i64 at line 1 column 37"},
    };
    for (const RecordCase& c : updates) check(c, error_text(read_as_only_update(c.json)));
}

// A message reads every nested level: the chat's pinned message, the sender, and replies two deep.
// A message with only a caption leaves text absent.
TEST(RecordReaderTest, MessageReadsWholeNesting) {
    const auto m = read_raw_message(R"({
        "message_id": 10, "date": 1700000000, "edit_date": 1700000100,
        "chat": {"id": -1001, "type": "supergroup", "title": "Team",
                 "pinned_message": {"message_id": 3, "date": 1, "chat": {"id": -1001, "type": "supergroup"},
                                    "caption": "rules"}},
        "from": {"id": 7, "is_bot": false, "first_name": "Ann", "username": "ann"},
        "photo": [{"file_id": "a", "width": 90}],
        "caption": "look @bob",
        "reply_to_message": {"message_id": 9, "date": 2, "chat": {"id": -1001, "type": "supergroup"},
                             "text": "earlier", "reply_to_message": {"message_id": 8, "date": 1,
                             "chat": {"id": -1001, "type": "supergroup"}}}
    })");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->message_id, 10);
    EXPECT_EQ(m->edit_date, 1700000100);
    EXPECT_EQ(m->chat.title, "Team");
    ASSERT_TRUE(m->chat.pinned_message);
    EXPECT_EQ(m->chat.pinned_message->caption, "rules");
    EXPECT_FALSE(m->chat.pinned_message->text);
    ASSERT_TRUE(m->from);
    EXPECT_EQ(m->from->username, "ann");
    EXPECT_FALSE(m->text);
    EXPECT_EQ(m->caption, "look @bob");
    ASSERT_TRUE(m->reply_to_message);
    EXPECT_EQ(m->reply_to_message->text, "earlier");
    ASSERT_TRUE(m->reply_to_message->reply_to_message);
    EXPECT_EQ(m->reply_to_message->reply_to_message->message_id, 8);

    // Records are copied whole, the nested messages with them.
    RawMessage copy = *m;
    // Different addresses show the nested reply was copied, not shared with the original.
    EXPECT_NE(&*copy.reply_to_message, &*m->reply_to_message);
    EXPECT_EQ(copy.reply_to_message->reply_to_message->message_id, 8);
}

// `levels` messages, each replying to the next; every one holds a chat one level deeper.
std::string reply_chain(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += R"({"message_id":1,"date":1,"chat":{"id":1,"type":"p"},"reply_to_message":)";
    text += "null";
    text.append(static_cast<std::size_t>(levels), '}');
    return text;
}

// A chain of 127 messages puts the deepest chat at level 128 and reads. A chain of 128 puts a chat
// at level 129 and fails, as does a chain of 5000, with the same start to the error.
TEST(RecordReaderTest, NestedRecordsAreBoundedToo) {
    const auto deepest = read_raw_message(reply_chain(127));
    ASSERT_TRUE(deepest) << deepest.error().text();
    const auto* m = &*deepest;
    int depth = 1;
    // Walks the reply links to count the messages actually read.
    while (m->reply_to_message) {
        m = &*m->reply_to_message;
        ++depth;
    }
    EXPECT_EQ(depth, 127);

    const auto too_deep = read_raw_message(reply_chain(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().text().substr(0, 30), "nesting deeper than 128 levels");
    const auto far_too_deep = read_raw_message(reply_chain(5000));
    ASSERT_FALSE(far_too_deep);
    EXPECT_EQ(far_too_deep.error().text().substr(0, 30), "nesting deeper than 128 levels");
}

// The envelope needs only ok; error_code, description and parameters may come with a false ok.
// retry_after is a u64, so negative and fractional values are refused. The array form takes five
// values, and parameters' own array form takes one. A body that is not JSON, such as an HTML page,
// fails at its first byte.
TEST(RecordReaderTest, EnvelopeBodies) {
    const RecordCase cases[] = {
        {"ok alone", R"({"ok":true})", ""},
        {"ok false with everything", R"({"ok":false,"error_code":400,"description":"Bad Request","parameters":{}})",
         ""},
        {"missing ok", R"({"result":{"id":1,"first_name":"A"}})", "missing field `ok` at line 1 column 36"},
        {"ok null", R"({"ok":null})", "invalid type: null, expected a boolean at line 1 column 10"},
        {"result not a user", R"({"ok":true,"result":[]})",
         "invalid length 0, expected struct RawUser with 4 elements at line 1 column 22"},
        {"second envelope", R"({"ok":true} {"ok":true})", "trailing characters at line 1 column 13"},
        {"an HTML page", "<html><body>Bad Gateway</body></html>", "expected value at line 1 column 1"},
        {"retry_after negative", R"({"ok":false,"parameters":{"retry_after":-1}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 42"},
        {"retry_after with fraction", R"({"ok":false,"parameters":{"retry_after":1.5}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
        {"parameters not an object", R"({"ok":false,"parameters":"x"})",
         "invalid type: string \"x\", expected struct ResponseParameters at line 1 column 28"},
        {"parameters array form empty", R"({"ok":false,"parameters":[]})",
         "invalid length 0, expected struct ResponseParameters with 1 element at line 1 column 27"},
        {"array form", R"([false,null,429,"Too Many Requests",[5]])", ""},
        {"array form short", R"([false,null])",
         "invalid length 2, expected struct ApiResponse with 5 elements at line 1 column 12"},
    };
    for (const RecordCase& c : cases) check(c, error_text(read_api_response<RawUser>(c.json)));

    const auto limited =
        read_api_response<RawMessage>(R"({"ok":false,"error_code":429,"parameters":{"retry_after":3}})");
    ASSERT_TRUE(limited) << limited.error().text();
    EXPECT_FALSE(limited->ok);
    EXPECT_EQ(limited->error_code, 429);
    EXPECT_FALSE(limited->description);
    ASSERT_TRUE(limited->parameters);
    EXPECT_EQ(limited->parameters->retry_after, 3u);

    // The largest u64 reads exactly.
    const auto huge = read_api_response<bool>(R"({"ok":false,"parameters":{"retry_after":18446744073709551615}})");
    ASSERT_TRUE(huge) << huge.error().text();
    EXPECT_EQ(huge->parameters->retry_after, 18446744073709551615u);

    // A null result is an absent result, not a failed RawChat.
    const auto null_result = read_api_response<RawChat>(R"({"ok":true,"result":null})");
    ASSERT_TRUE(null_result);
    EXPECT_TRUE(null_result->ok);
    EXPECT_FALSE(null_result->result);

    // A false bool result is present, unlike null.
    const auto reaction = read_api_response<bool>(R"({"ok":true,"result":false})");
    ASSERT_TRUE(reaction);
    EXPECT_EQ(reaction->result, false);
}

constexpr std::string_view kMixedBatch = R"({"ok":true,"result":[
    {"update_id":7,"message":{"message_id":1,"date":2,"chat":{"id":5,"type":"group"},"text":"a"}},
    {"update_id":8,"message":{"message_id":"two","date":2,"chat":{"id":5,"type":"group"}}},
    {"update_id":9,"callback_query":{"id":"q"}},
    {"message":{"message_id":3}},
    {"update_id":10,"update_id":10},
    17
]})";

TEST(RecordReaderTest, UpdateListFailsOnFirstBadElement) {
    const auto all = read_api_response<std::vector<RawUpdate>>(kMixedBatch);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text(), "invalid type: string \"two\", expected i64 at line 3 column 48");

    // Inside, a chat given in array form reads as part of an object-form update.
    const auto fine = read_as_result<std::vector<RawUpdate>>(
        R"([{"update_id":1},{"update_id":2,"edited_message":{"message_id":4,"date":5,"chat":[6,"private",null,null,"Ann",null,null,null]}}])");
    ASSERT_TRUE(fine) << fine.error().text();
    ASSERT_EQ(fine->size(), 2u);
    EXPECT_FALSE((*fine)[0].message);
    ASSERT_TRUE((*fine)[1].edited_message);
    EXPECT_EQ((*fine)[1].edited_message->chat.first_name, "Ann");
}

// Read as an UpdateBatch, every element gets an entry with its own result. update_id is kept only
// where it is found once, so the fourth and fifth elements have none. The fourth reports its
// message's missing date rather than its missing update_id.
TEST(RecordReaderTest, UpdateListElementByElement) {
    const auto batch = read_api_response<UpdateBatch>(kMixedBatch);
    ASSERT_TRUE(batch) << batch.error().text();
    ASSERT_TRUE(batch->result);
    const auto& entries = batch->result->entries;
    struct Expect {
        std::optional<std::int64_t> update_id;
        std::string error;  // empty: read
    };
    const Expect expected[] = {
        {7, ""},
        {8, "invalid type: string \"two\", expected i64 at line 3 column 48"},
        {9, ""},
        {std::nullopt, "missing field `date` at line 5 column 31"},
        {std::nullopt, "duplicate field `update_id` at line 6 column 33"},
        {std::nullopt, "invalid type: integer `17`, expected struct RawUpdate at line 7 column 6"},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].update_id, expected[i].update_id);
        EXPECT_EQ(error_text(entries[i].update), expected[i].error.empty() ? "(read)" : expected[i].error);
    }
    EXPECT_EQ(entries[0].update->message->text, "a");

    // Malformed JSON inside one element cannot be passed over: the whole answer fails.
    const auto broken =
        read_api_response<UpdateBatch>(R"({"ok":true,"result":[{"update_id":1},{"update_id":2,"x":[}]})");
    ASSERT_FALSE(broken);
    // Column 58 is the closing brace right after the open bracket in the second element, where a
    // value was due.
    EXPECT_EQ(broken.error().text(), "expected value at line 1 column 58");
    // So does an element too deep to find the end of.
    const auto endless =
        read_api_response<UpdateBatch>(R"({"ok":true,"result":[{"update_id":1,"x":)" + std::string(300, '['));
    ASSERT_FALSE(endless);
    // 300 open brackets leave the element without an end, so it cannot be passed over.
    EXPECT_EQ(endless.error().text().substr(0, 30), "nesting deeper than 128 levels");
}

// Sound JSON nested past the limit is passed over element by element, wherever
// the depth lies: the neighbours are read and the update_id is kept.
TEST(RecordReaderTest, UpdatesNestedTooDeepAreSkippedAlone) {
    const std::string chat = R"("chat":{"id":5,"type":"group"})";
    const std::string good = R"({"update_id":1,"message":{"message_id":1,"date":2,)" + chat + R"(,"text":"before"}})";
    const std::string after = R"({"update_id":9,"message":{"message_id":9,"date":2,)" + chat + R"(,"text":"after"}})";
    // Each deep element sits between two good updates. A deep array in place of the text is
    // refused as a type fault rather than a depth fault. update_id is found at the element's top
    // level wherever it stands, brackets inside strings are not counted, a nested update_id is
    // ignored, and a repeated one leaves none.
    const struct {
        std::string_view name;
        std::string deep;
        std::optional<std::int64_t> update_id;
        std::string_view error_start = "nesting deeper than 128 levels";
    } cases[] = {
        {"under an unknown key", R"({"update_id":4,"x":)" + nested_arrays(200) + "}", 4},
        {"in place of the text",
         R"({"update_id":4,"message":{"message_id":4,"date":2,)" + chat + R"(,"text":)" + nested_arrays(200) + "}}", 4,
         "invalid type: sequence, expected a string"},
        {"as a chain of replies", R"({"update_id":4,"message":)" + reply_chain(200) + "}", 4},
        {"with the update_id after the depth", R"({"x":)" + nested_arrays(200) + R"(,"update_id":4})", 4},
        {"with brackets inside strings",
         R"({"update_id":4,"x":)" + std::string(200, '[') + R"("]}\"]")" + std::string(200, ']') + "}", 4},
        {"with a decoy update_id inside", R"({"update_id":4,"x":[{"update_id":99},)" + nested_arrays(200) + "]}", 4},
        {"with update_id twice", R"({"update_id":4,"x":)" + nested_arrays(200) + R"(,"update_id":5})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto batch =
            read_api_response<UpdateBatch>(R"({"ok":true,"result":[)" + good + "," + c.deep + "," + after + "]}");
        ASSERT_TRUE(batch) << batch.error().text();
        const auto& entries = batch->result->entries;
        ASSERT_EQ(entries.size(), 3u);
        ASSERT_TRUE(entries[0].update);
        EXPECT_EQ(entries[0].update->message->text, "before");
        ASSERT_FALSE(entries[1].update);
        // rfind from position 0 checks that the error starts with the expected text.
        EXPECT_EQ(entries[1].update.error().text().rfind(c.error_start, 0), 0u) << entries[1].update.error().text();
        EXPECT_EQ(entries[1].update_id, c.update_id);
        ASSERT_TRUE(entries[2].update) << entries[2].update.error().text();
        EXPECT_EQ(entries[2].update->message->text, "after");
    }
}

// A hostile answer of many small bad elements: each fault's line and column are
// counted on from the one before, not from the start of the text each time.
TEST(RecordReaderTest, ManyBadElementsCostOnePass) {
    constexpr int elements = 200'000;
    std::string body = R"({"ok":true,"result":[)";
    for (int i = 0; i < elements; ++i) body += i % 1000 == 0 ? "17,\n" : "17,";
    body += R"({"update_id":5}]})";
    const auto started = std::chrono::steady_clock::now();
    const auto batch = read_api_response<UpdateBatch>(body);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(batch) << batch.error().text();
    const auto& entries = batch->result->entries;
    ASSERT_EQ(entries.size(), elements + 1u);
    EXPECT_EQ(entries[elements - 1].update.error().text(),
              "invalid type: integer `17`, expected struct RawUpdate at line 201 column 2996");
    // The good element after all the bad ones still reads, with its update_id.
    EXPECT_EQ(entries[elements].update_id, 5);
    // Counting from the start each time takes some 16 s here, one pass a tenth of a second.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// Keys written with escapes match once they are decoded.
TEST(RecordReaderTest, EscapedKeysMatchAndEveryTruncationFails) {
    const auto escaped = read_raw_user(R"({"i\u0064":3,"first\u005fname":"A"})");
    ASSERT_TRUE(escaped) << escaped.error().text();
    EXPECT_EQ(escaped->id, 3);

    // A body cut anywhere is refused with a positioned error, never read in part.
    const std::string body = R"({"ok":true,"result":[{"update_id":1,"message":{"message_id":2,"date":3,)"
                             R"("chat":{"id":-4,"type":"group","title":"T\u00e9am"},"from":{"id":5,"first_name":"A"},)"
                             R"("text":"hi \ud83d\ude00","x":[1.5e2,true,null,{"y":"z"}]}}]})";
    ASSERT_TRUE(read_api_response<std::vector<RawUpdate>>(body));
    for (std::size_t n = 0; n < body.size(); ++n) {
        const auto cut = read_api_response<std::vector<RawUpdate>>(std::string_view(body).substr(0, n));
        ASSERT_FALSE(cut) << n;
        EXPECT_NE(cut.error().text().find(" at line 1 column "), std::string::npos) << n;
        const auto entries = read_api_response<UpdateBatch>(std::string_view(body).substr(0, n));
        ASSERT_FALSE(entries) << n;
    }
}

}  // namespace
}  // namespace quorvex::telegram
