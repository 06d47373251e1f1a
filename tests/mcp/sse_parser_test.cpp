#include "mcp/sse_parser.hpp"

#include <gtest/gtest.h>

namespace quorvex::mcp {
namespace {

using Events = std::vector<std::string>;

Events events(Result<Events> fed) {
    EXPECT_TRUE(fed) << fed.error().report();
    return fed ? *fed : Events{};
}

TEST(SseParser, YieldsMessageEventsAcrossPieces) {
    SseParser parser{1024};
    EXPECT_TRUE(events(parser.feed(": keep-alive\n\nevent: message\nda")).empty());
    EXPECT_EQ(events(parser.feed("ta: {\"a\":1}\r\n\r\n")), Events{"{\"a\":1}"});
    EXPECT_TRUE(events(parser.feed("event: other\ndata: x\n\n")).empty());
    EXPECT_EQ(events(parser.feed("data: a\ndata: b\nid: 3\n\n")), Events{"a\nb"});
}

// A server that streams without end fails its stream once a line or an event's data passes the
// limit, however the bytes are cut into pieces; what came whole before it is still yielded.
TEST(SseParser, LineOrEventPastTheLimitFailsTheStream) {
    constexpr std::size_t limit = 64;
    const std::string at_limit(limit - 6, 'x');  // "data: " + this is one line of exactly the limit
    struct Case {
        std::string_view name;
        std::vector<std::string> pieces;
        Events before;  // yielded by the pieces before the failing one
    };
    const Case cases[] = {
        {"a line without end, in small pieces", std::vector<std::string>(20, "data: xxxxxxxx"), {}},
        {"one line past the limit, ended", {"data: " + std::string(limit, 'y') + "\n\n"}, {}},
        {"a comment past the limit", {": " + std::string(limit, 'c') + "\n"}, {}},
        {"data lines each short, together past the limit",
         {"data: ok\n\n", "data: " + std::string(40, 'a') + "\n", "data: " + std::string(40, 'b') + "\n"},
         {"ok"}},
        {"an event at the limit passes, the next line past it fails",
         {"data: " + at_limit + "\n\n", "data: " + at_limit + "z\n"},
         {at_limit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SseParser parser{limit};
        Events yielded;
        std::optional<Error> failure;
        for (const auto& piece : c.pieces) {
            auto fed = parser.feed(piece);
            if (!fed) {
                failure = std::move(fed).error();
                break;
            }
            yielded.insert(yielded.end(), fed->begin(), fed->end());
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->report(), "an event from the server is larger than 64 bytes");
        EXPECT_EQ(yielded, c.before);
        // A failed stream stays failed: nothing after it is read as events.
        EXPECT_FALSE(parser.feed("data: late\n\n"));
    }
}

}  // namespace
}  // namespace quorvex::mcp
