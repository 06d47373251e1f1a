// Fuzz target: the JSON-RPC reader, given the input once whole (an HTTP body)
// and once as the lines the stdio transport cuts it into. Whatever it accepts
// must write out as text that reads again as one message and writes the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/json_rpc.hpp"

namespace {

using namespace quorvex::mcp;

void read(std::string_view text) {
    auto payload = parse_payload(text);
    if (!payload) {
        (void)dump(payload.error().answer);
        return;
    }
    for (const auto& answer : payload->invalid_answers) (void)dump(answer);
    for (const auto& message : payload->messages) {
        (void)message.kind();
        (void)message.method();
        (void)message.params();
        const std::string written = message.text();
        auto again = parse_payload(written);
        if (!again || again->batch || again->messages.size() != 1 || again->messages.front().text() != written)
            std::abort();
        if (message.is_request()) (void)dump(result_response(message.id(), Json::object()));
    }
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read(text);
    // The stdio framing: a line feed ends a message, one carriage return before it is dropped.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!blank(line)) read(line);
        start = end + 1;
    }
    return 0;
}
