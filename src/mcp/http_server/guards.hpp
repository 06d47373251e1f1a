#pragma once
// The endpoints answer only this machine: a request addressed to another Host
// (a DNS rebinding page) or sent from a foreign Origin (any web page) is refused.

#include <optional>
#include <string_view>

#include "mcp/http_server/answers.hpp"

namespace quorvex::mcp {

// The 403 for a request addressed to another Host than this machine, or sent
// from a foreign Origin (a web page, a DNS rebinding page); none for a local one.
std::optional<HttpResponse> refuse_unless_local(const HttpRequest& head);

// True for an Origin naming this machine: http or https, host localhost,
// 127.0.0.1 or [::1], any port.
bool is_loopback_origin(std::string_view origin);

// True for a Host header naming this machine: localhost, 127.0.0.1 or [::1]
// in any case, with or without a port.
bool is_loopback_host(std::string_view host);

}  // namespace quorvex::mcp
