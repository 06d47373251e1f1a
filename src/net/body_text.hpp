#pragma once
// An HTTP body as text, decoded as web browsers decode it: a byte-order mark first,
// then the charset of the Content-Type header, else UTF-8; malformed bytes become U+FFFD.

#include <optional>
#include <string>
#include <string_view>

#include "net/encoding_labels.hpp"

namespace quorvex::net {

// The charset parameter of a Content-Type value, unquoted; none when the value is not
// visible ASCII and tabs only, does not parse as a media type, or has no charset.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The body decoded to UTF-8.
std::string decode_body(std::string_view body, std::optional<std::string_view> content_type);

// `bytes` decoded from `encoding` to UTF-8 (no byte-order mark handling).
std::string decode_as(Encoding encoding, std::string_view bytes);

}  // namespace quorvex::net
