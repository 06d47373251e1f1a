// Fuzz target: the event-stream parser. The first byte picks where the rest is
// cut into pieces; the events, and whether the stream passes the parser's
// limit, must not depend on where the pieces end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/sse_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = data[0] % 16 + 1;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr std::size_t limit = 64;  // small, so that inputs reach it

    quorvex::mcp::SseParser whole{limit};
    const auto expected = whole.feed(body);

    quorvex::mcp::SseParser pieces{limit};
    std::vector<std::string> events;
    bool failed = false;
    for (std::size_t at = 0; at < body.size() && !failed; at += step) {
        auto out = pieces.feed(body.substr(at, step));
        if (!out) {
            failed = true;
            break;
        }
        events.insert(events.end(), out->begin(), out->end());
    }
    if (failed != !expected) std::abort();
    if (expected && events != *expected) std::abort();
    return 0;
}
