/*
 * Checks parse_payload from both sides. A table of texts that must be refused is run, and for each
 * refusal the answer's error code and id are compared and the error must carry no data member.
 * Accepted texts follow: a deeply nested message, a single request, and a mixed batch whose
 * non-message member gets its own answer instead of failing the batch.
 */
#include "mcp/json_rpc.hpp"

#include <gtest/gtest.h>

namespace quorvex::mcp {
namespace {

// nested(depth) is depth opening brackets followed by as many closing ones, so nested(3) is
// "[[[]]]", an array three levels deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParsePayload, RefusesWhatIsNotAMessage) {
    struct Case {
        std::string_view name;
        std::string text;
        int code;
        Json id;
    } cases[] = {
        {"not json", "{\"jsonrpc\":", parse_error, nullptr},
        {"too deep", nested(129), parse_error, nullptr},
        {"not an object", "42", invalid_request, nullptr},
        {"empty batch", "[]", invalid_request, nullptr},
        {"wrong version keeps the id", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", invalid_request, 7},
        {"method not a string", R"({"jsonrpc":"2.0","id":"a","method":3})", invalid_request, "a"},
        {"id of a bad type", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", invalid_request, nullptr},
        {"params not structured", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})", invalid_request, 1},
        {"response with neither", R"({"jsonrpc":"2.0","id":1})", invalid_request, 1},
        {"response with both", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":""}})",
         invalid_request, 1},
    };
    // The id stays null whenever no usable id could be read. "id of a bad type" shows this because
    // {} is not accepted as an id; the wrong-version and bad-method cases still echo theirs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto payload = parse_payload(c.text);
        ASSERT_FALSE(payload);
        const Json& answer = payload.error().answer;
        EXPECT_EQ(answer["error"]["code"], c.code);
        EXPECT_EQ(answer["id"], c.id);
        EXPECT_FALSE(answer["error"].contains("data"));
    }
}

TEST(ParsePayload, ReadsMessagesAndBatches) {
    // The outer object and the params object are the two levels added to the 126 arrays.
    auto deep = parse_payload(R"({"jsonrpc":"2.0","method":"x","params":{"a":)" + nested(126) + "}}");
    ASSERT_TRUE(deep);  // 128 levels in all are allowed

    auto single = parse_payload(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->batch);
    EXPECT_EQ(single->messages.at(0).kind(), MessageKind::request);

    // The 5 in the middle is not a message. The batch is still accepted, so three members give two
    // messages and one invalid-request answer.
    auto batch = parse_payload(R"([{"jsonrpc":"2.0","method":"notifications/initialized"},5,)"
                               R"({"jsonrpc":"2.0","id":"r","result":{}}])");
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->batch);
    ASSERT_EQ(batch->messages.size(), 2u);
    EXPECT_EQ(batch->messages[0].kind(), MessageKind::notification);
    EXPECT_EQ(batch->messages[1].kind(), MessageKind::response);
    ASSERT_EQ(batch->invalid_answers.size(), 1u);
    EXPECT_EQ(batch->invalid_answers[0]["error"]["code"], invalid_request);
}

}  // namespace
}  // namespace quorvex::mcp
