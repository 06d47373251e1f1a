#pragma once
// The endpoints answer only this machine: a request addressed to another Host
// (a DNS rebinding page) or sent from a foreign Origin (any web page) is
// refused, with a JSON-RPC error as the body.

#include <optional>

#include "http/message.hpp"

namespace quorvex::mcp {

// The 403 for a request addressed to another Host than this machine, or sent
// from a foreign Origin (a web page, a DNS rebinding page); none for a local one.
std::optional<http::Response> refuse_unless_local(const http::Request& head);

}  // namespace quorvex::mcp
