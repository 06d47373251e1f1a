/*
 * Tests json::scan_update_ids and salvage_update_batch. scan_update_ids scans one JSON value from
 * a given offset. It reports the offset just past that value (npos if the text ends first), the
 * number of update_id keys at the requested object depth, and the highest integer among their
 * values. salvage_update_batch takes a body that read_api_response<UpdateBatch> rejected and
 * returns either nothing or a batch with no entries. In the second case it records the highest
 * update id and the original read error.
 */
#include "telegram/model/update_id_scan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "telegram/model/api_response.hpp"

namespace quorvex::telegram {
namespace {

// Expected end for text that stops before the value closes.
constexpr std::size_t npos = std::string_view::npos;

TEST(UpdateIdScanTest, FindsTheEndAndTheUpdateIdsAtTheDepthAsked) {
    const struct {
        std::string_view name;
        std::string text;
        std::size_t key_depth;
        std::size_t end;
        int keys;
        std::optional<std::int64_t> highest;
    } cases[] = {
        {"one key", R"({"update_id":5} ,)", 1, 15, 1, 5},
        {"escaped key", R"({"update\u005fid" : 5})", 1, 22, 1, 5},
        {"a value that says update_id is no key", R"({"a":"update_id","b":[1]})", 1, 25, 0, std::nullopt},
        {"an id written as text", R"({"update_id":"5"})", 1, 17, 1, std::nullopt},
        {"an id with a fraction", R"({"update_id":1.5})", 1, 17, 1, std::nullopt},
        {"the largest id", R"({"update_id":9223372036854775807})", 1, 33, 1, std::numeric_limits<std::int64_t>::max()},
        {"past the largest id", R"({"update_id":9223372036854775808})", 1, 33, 1, std::nullopt},
        {"a key one level down does not count", R"({"x":{"update_id":3}})", 1, 21, 0, std::nullopt},
        {"brackets and quotes inside strings", R"({"a":"}]{[\"}","update_id":2})", 1, 29, 1, 2},
        {"the highest of several", R"({"update_id":2,"update_id":7,"update_id":-9})", 1, 44, 3, 7},
        {"cut off: the keys before the cut still count", R"({"update_id":2,"x":[{)", 1, npos, 1, 2},
        {"cut off inside a string", R"({"update_id":2,"x":"]})", 1, npos, 1, 2},
        {"a number", "17,", 1, 2, 0, std::nullopt},
        {"a number ended by its container", "-3]", 1, 2, 0, std::nullopt},
        {"a literal at the end of the text", "true", 1, 4, 0, std::nullopt},
        {"a string", R"("a]" ])", 1, 4, 0, std::nullopt},
        {"the updates of an answer, not the ids inside them",
         R"({"ok":true,"result":[{"update_id":3},{"update_id":8,"message":{"text":"\"update_id\":99","update_id":50}}]})",
         3, 107, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json::UpdateIdScan scan = json::scan_update_ids(c.text, 0, c.key_depth);
        EXPECT_EQ(scan.end, c.end);
        EXPECT_EQ(scan.keys, c.keys);
        EXPECT_EQ(scan.highest, c.highest);
    }
}

// The value is nested a million arrays deep after the key. The scan must still reach the text's
// end and keep the id 6 it found before the nesting.
TEST(UpdateIdScanTest, DepthStaysBoundedByTheText) {
    const std::string deep = R"({"update_id":6,"x":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
    const json::UpdateIdScan scan = json::scan_update_ids(deep, 0, 1);
    EXPECT_EQ(scan.end, deep.size());
    EXPECT_EQ(scan.highest, 6);
}

// In the bad-escape row, the ids after the bad escape are still read, giving 13. Bodies whose
// update-level keys hold no integer id, or that hold no keys at all, salvage to nothing.
TEST(UpdateIdScanTest, AnUnreadableAnswerIsSalvagedUpToItsHighestUpdateId) {
    const struct {
        std::string_view name;
        std::string body;
        std::optional<std::int64_t> highest;  // none: nothing to move past
    } cases[] = {
        {"a bad escape in one update",
         R"({"ok":true,"result":[{"update_id":11},{"update_id":12,"message":{"text":"\q"}},{"update_id":13}]})", 13},
        {"cut off in the middle", R"( {"ok":true,"result":[{"update_id":3},{"update_id":8,"message":{"te)", 8},
        {"an HTML page", "<html><body>502 Bad Gateway</body></html>", std::nullopt},
        {"an empty result with trailing bytes", R"({"ok":true,"result":[]} x)", std::nullopt},
        {"no update_id that is an id", R"({"ok":true,"result":[{"update_id":"x"},{"update_id":1e3}]} x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_api_response<UpdateBatch>(c.body);
        // Salvage is defined only for a failed read, so each body must first be rejected.
        ASSERT_FALSE(read);
        const auto salvaged = salvage_update_batch(c.body, read.error());
        ASSERT_EQ(salvaged.has_value(), c.highest.has_value());
        if (!salvaged) continue;
        EXPECT_TRUE(salvaged->entries.empty());
        ASSERT_TRUE(salvaged->unreadable);
        EXPECT_EQ(salvaged->unreadable->highest_update_id, *c.highest);
        // The recorded reason must carry the same error text as the rejected read.
        EXPECT_EQ(salvaged->unreadable->why.text(), read.error().text());
    }
}

}  // namespace
}  // namespace quorvex::telegram
