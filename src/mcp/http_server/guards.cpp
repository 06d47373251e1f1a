#include "mcp/http_server/guards.hpp"

#include <array>

#include "mcp/rpc_error.hpp"
#include "unicode.hpp"

namespace quorvex::mcp {
namespace http = boost::beast::http;

namespace {

constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS = {"localhost", "127.0.0.1", "[::1]"};

// A port after a host: ":" and one to five digits.
bool is_port_suffix(std::string_view rest) {
    if (rest.empty() || rest.front() != ':') return false;
    rest.remove_prefix(1);
    return !rest.empty() && rest.size() <= 5 && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

// `authority` is one of the loopback hosts, alone or followed by a port.
bool names_loopback(std::string_view authority) {
    for (const std::string_view host : LOOPBACK_HOSTS) {
        if (authority.size() < host.size() ||
            !unicode::equal_ignoring_ascii_case(authority.substr(0, host.size()), host))
            continue;
        const std::string_view rest = authority.substr(host.size());
        if (rest.empty() || is_port_suffix(rest)) return true;
    }
    return false;
}

}  // namespace

bool is_loopback_origin(std::string_view origin) {
    std::string_view rest = origin;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (rest.size() >= scheme.size() && unicode::equal_ignoring_ascii_case(rest.substr(0, scheme.size()), scheme)) {
            rest.remove_prefix(scheme.size());
            return names_loopback(rest);
        }
    }
    return false;
}

bool is_loopback_host(std::string_view host) { return names_loopback(host); }

std::optional<HttpResponse> refuse_unless_local(const HttpRequest& head) {
    if (const auto host = header(head, "Host"); !host || !is_loopback_host(*host))
        return refusal(head, http::status::forbidden, SERVER_ERROR,
                       "Forbidden: requests addressed to this Host are not accepted");
    if (const auto origin = header(head, "Origin"); origin && !is_loopback_origin(*origin))
        return refusal(head, http::status::forbidden, SERVER_ERROR,
                       "Forbidden: requests from this Origin are not accepted");
    return std::nullopt;
}

}  // namespace quorvex::mcp
