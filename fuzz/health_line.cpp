// Fuzz target: what a probe makes of a /health answer. The input is the
// Content-Type value, a line feed, then the body (no line feed: no Content-Type);
// the body is decoded as the probe decodes it and read as a status line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "hub_front/status_line.hpp"
#include "net/body_text.hpp"
#include "text/unicode.hpp"

namespace {

// The probe gives up on a body longer than this.
constexpr std::size_t body_size_limit = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string_view> content_type;
    std::string_view body = input;
    if (const auto end = input.find('\n'); end != std::string_view::npos) {
        content_type = input.substr(0, end);
        body = input.substr(end + 1);
    }
    if (body.size() > body_size_limit) return 0;
    if (content_type) (void)quorvex::net::content_type_charset(*content_type);
    const std::string text = quorvex::net::decode_body(body, content_type);
    if (!quorvex::unicode::is_valid_utf8(text)) std::abort();
    const auto status = quorvex::hub_front::parse_status_line(text);
    if (status && status->version.empty()) std::abort();
    return 0;
}
