#include "mcp/json_rpc.hpp"

#include <gtest/gtest.h>

#include "support/json_texts.hpp"

namespace quorvex::mcp {
namespace {

using quorvex::testing::nested_arrays;

TEST(ParsePayload, RefusesWhatIsNotAMessage) {
    struct Case {
        std::string_view name;
        std::string text;
        int code;
        Json id;
    } cases[] = {
        {"not json", "{\"jsonrpc\":", PARSE_ERROR, nullptr},
        {"too deep", nested_arrays(129), PARSE_ERROR, nullptr},
        {"not an object", "42", INVALID_REQUEST, nullptr},
        {"empty batch", "[]", INVALID_REQUEST, nullptr},
        {"wrong version keeps the id", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", INVALID_REQUEST, 7},
        {"method not a string", R"({"jsonrpc":"2.0","id":"a","method":3})", INVALID_REQUEST, "a"},
        {"id of a bad type", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", INVALID_REQUEST, nullptr},
        {"params not structured", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})", INVALID_REQUEST, 1},
        {"response with neither", R"({"jsonrpc":"2.0","id":1})", INVALID_REQUEST, 1},
        {"response with both", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":""}})",
         INVALID_REQUEST, 1},
    };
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
    auto deep = parse_payload(R"({"jsonrpc":"2.0","method":"x","params":{"a":)" + nested_arrays(126) + "}}");
    ASSERT_TRUE(deep);  // 128 levels in all are allowed

    auto single = parse_payload(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->batch);
    EXPECT_EQ(single->messages.at(0).kind(), MessageKind::request);

    auto batch = parse_payload(R"([{"jsonrpc":"2.0","method":"notifications/initialized"},5,)"
                               R"({"jsonrpc":"2.0","id":"r","result":{}}])");
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->batch);
    ASSERT_EQ(batch->messages.size(), 2u);
    EXPECT_EQ(batch->messages[0].kind(), MessageKind::notification);
    EXPECT_EQ(batch->messages[1].kind(), MessageKind::response);
    ASSERT_EQ(batch->invalid_answers.size(), 1u);
    EXPECT_EQ(batch->invalid_answers[0]["error"]["code"], INVALID_REQUEST);
}

// Of a batch only the members asked for are built; the rest are counted as the
// text is checked, whatever they nest.
TEST(ReadPayload, KeepsTheFirstMembersAndCountsTheRest) {
    const std::string text = R"([0,[[1],{"a":[2]}],{"k":[3,{"j":4}]},"x",null,[]])";
    struct Case {
        std::size_t keep;
        std::string kept;  // the members built, as one array
    } cases[] = {
        {0, "[]"}, {1, "[0]"},  {2, R"([0,[[1],{"a":[2]}]])"}, {3, R"([0,[[1],{"a":[2]}],{"k":[3,{"j":4}]}])"},
        {6, text}, {100, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        auto outline = read_payload(text, c.keep);
        ASSERT_TRUE(outline);
        EXPECT_TRUE(outline->batch);
        EXPECT_EQ(outline->size, 6u);
        EXPECT_EQ(Json(outline->members), Json::parse(c.kept));
    }
    // A member that is not kept is still read: a fault in it fails the whole text.
    auto broken = read_payload("[0,0,{\"a\":[1,}]", 0);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().answer["error"]["code"], PARSE_ERROR);
    auto empty = read_payload("[]", 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().answer["error"]["code"], INVALID_REQUEST);
    EXPECT_EQ(empty.error().answer["error"]["message"], "Invalid Request: empty batch");

    // A single message is read whole whatever `keep` says, and checked at once.
    auto single = read_payload(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"a":[1,2]}})", 0);
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->batch);
    EXPECT_EQ(single->size, 1u);
    EXPECT_TRUE(single->is_initialize_request());
    EXPECT_EQ(single->message->params(), Json::parse(R"({"a":[1,2]})"));
    auto batch_of_one = read_payload(R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])");
    ASSERT_TRUE(batch_of_one);
    EXPECT_FALSE(batch_of_one->is_initialize_request());

    // Answers for the members that are not messages are built only when asked for.
    auto members = read_payload(R"([{"jsonrpc":"2.0","method":"x"},5,{"jsonrpc":"2.0","id":2}])");
    ASSERT_TRUE(members);
    const Payload payload = check_members(std::move(members).value());
    ASSERT_EQ(payload.messages.size(), 1u);
    ASSERT_EQ(payload.invalid_answers.size(), 2u);
    EXPECT_EQ(payload.invalid_answers[1]["id"], 2);
}

// Two million members kept none of: the outline holds a count, not two million values.
TEST(ReadPayload, ABatchOfMillionsCostsItsCount) {
    std::string zeros(4'000'001, ',');
    for (std::size_t i = 1; i < zeros.size(); i += 2) zeros[i] = '0';
    zeros.front() = '[';
    zeros.back() = ']';
    auto outline = read_payload(zeros, 0);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->size, 2'000'000u);
    EXPECT_TRUE(outline->members.empty());
    EXPECT_EQ(outline->members.capacity(), 0u);
}

using quorvex::testing::request_of_values;
using quorvex::testing::ValueShape;

std::size_t values_in(const Json& value) {
    std::size_t count = 1;
    if (value.is_structured())
        for (const auto& member : value) count += values_in(member);
    return count;
}

const std::string too_many_values = "Parse error: the message holds more than 100000 values";

// Every shape may spend the whole bound and not one value more, whether the
// values sit in one message or are spread over the kept members of a batch.
TEST(ReadPayload, BuildsNoMoreThanTheBoundOfValues) {
    const struct {
        std::string_view name;
        ValueShape shape;
    } shapes[] = {
        {"zeros", ValueShape::zeros},
        {"empty objects", ValueShape::empty_objects},
        {"empty strings", ValueShape::empty_strings},
        {"keys of one object", ValueShape::keys},
        {"deep branches", ValueShape::deep_branches},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto at_bound = read_payload(request_of_values(MAX_JSON_VALUES, shape.shape));
        ASSERT_TRUE(at_bound) << at_bound.error().answer.dump();
        EXPECT_EQ(values_in(at_bound->message->body), MAX_JSON_VALUES);
        auto past = read_payload(request_of_values(MAX_JSON_VALUES + 1, shape.shape));
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error().answer, Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":")" +
                                                   too_many_values + R"("}})"));
    }
    const std::string half = request_of_values(MAX_JSON_VALUES / 2);  // the batch itself is one more
    auto batch = read_payload("[" + half + "," + half + "]");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().answer["error"]["message"], too_many_values);
    // Members not kept build nothing, so they spend nothing.
    auto kept_one = read_payload("[" + half + "," + half + "," + half + "]", 1);
    ASSERT_TRUE(kept_one);
    EXPECT_EQ(kept_one->size, 3u);
}

// The reader stops at the value that passes the bound: what follows is not read,
// not even the fault that would have failed the text anyway.
TEST(ReadPayload, StopsTheMomentTheBoundIsPassed) {
    const auto broken_tail = [](std::size_t values) {
        std::string text = request_of_values(values);
        text.resize(text.size() - 3);  // "]}}" gone
        return text + ",oops";
    };
    auto past = read_payload(broken_tail(MAX_JSON_VALUES + 1));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().answer["error"]["message"], too_many_values);
    auto under = read_payload(broken_tail(MAX_JSON_VALUES));
    ASSERT_FALSE(under);
    EXPECT_EQ(under.error().answer["error"]["message"], "Parse error: the input is not valid JSON");
}

// One long text is one value: a 15 MiB string reads as it always has.
TEST(ReadPayload, ALongStringIsOneValue) {
    const std::string text(15u << 20, 'x');
    auto payload = parse_payload(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"send",)"
                                 R"("arguments":{"text":")" +
                                 text + R"("}}})");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->messages.at(0).params()["arguments"]["text"].get_ref<const std::string&>().size(), text.size());
}

// The same bound for a text that is not a payload.
TEST(ReadJson, KeepsTheSameBounds) {
    EXPECT_EQ(read_json(R"({"error":{"message":"no"}})"), Json::parse(R"({"error":{"message":"no"}})"));
    EXPECT_EQ(read_json(request_of_values(MAX_JSON_VALUES)).value_or(Json{}).size(), 4u);
    EXPECT_FALSE(read_json(request_of_values(MAX_JSON_VALUES + 1)));
    EXPECT_FALSE(read_json(nested_arrays(129)));
    EXPECT_FALSE(read_json("{oops"));
}

// A peer owed nothing for its broken members gets no answer built for any of them.
TEST(CheckMembers, DropsInvalidMembersWhenAsked) {
    auto payload = parse_payload(R"([{"jsonrpc":"2.0","id":1,"result":{}},{},5,{"jsonrpc":"2.0","id":2}])",
                                 InvalidMembers::dropped);
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->messages.size(), 1u);
    EXPECT_EQ(payload->messages[0].id(), 1);
    EXPECT_TRUE(payload->invalid_answers.empty());
}

}  // namespace
}  // namespace quorvex::mcp
