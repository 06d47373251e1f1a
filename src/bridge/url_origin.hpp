#pragma once
// The ASCII serialisation of a URL's origin, as the WHATWG URL Standard
// defines it: "scheme://host" plus ":port" when the port is not the scheme's
// default, or "null" for an opaque origin (file:, and every scheme without a
// host tuple). The bridge sends its heartbeats there.

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::bridge {

// None when `url` is not a valid absolute URL.
std::optional<std::string> url_origin(std::string_view url);

// The serialisation of an opaque origin: it names no host, so nothing can be sent there.
inline constexpr std::string_view OPAQUE_ORIGIN = "null";

}  // namespace quorvex::bridge
