#pragma once
// Whether a request comes from this machine: one addressed to another Host (a
// DNS rebinding page) or sent from a foreign Origin (any web page) does not.
// What the refusal says is the service's.

#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace quorvex::http {

// The field of a request's head that shows it does not come from this machine.
enum class ForeignField { host, origin };

// Host when the request has none or one naming another machine, else Origin
// when it has one naming another; none for a local request.
std::optional<ForeignField> foreign_field(const Request& head);

// True for an Origin naming this machine: http or https, host localhost,
// 127.0.0.1 or [::1], any port.
bool is_loopback_origin(std::string_view origin);

// True for a Host header naming this machine: localhost, 127.0.0.1 or [::1]
// in any case, with or without a port.
bool is_loopback_host(std::string_view host);

}  // namespace quorvex::http
