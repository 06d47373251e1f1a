// Fuzz target: the event-stream parser. The first byte picks where the rest is
// cut into pieces; the events must not depend on where the pieces end.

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

    quorvex::mcp::SseParser whole;
    const std::vector<std::string> expected = whole.feed(body);

    quorvex::mcp::SseParser pieces;
    std::vector<std::string> events;
    for (std::size_t at = 0; at < body.size(); at += step) {
        auto out = pieces.feed(body.substr(at, step));
        events.insert(events.end(), out.begin(), out.end());
    }
    if (events != expected) std::abort();
    return 0;
}
