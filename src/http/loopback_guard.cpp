/*
 * Decides whether a request's Host and Origin name this machine. Each is matched, ignoring ASCII
 * case, against a fixed list of loopback hosts with an optional port. foreign_field checks Host
 * first, so a request with both fields wrong reports Host.
 */
#include "http/loopback_guard.hpp"

#include <array>

#include <boost/beast/http/field.hpp>

#include "text/unicode.hpp"

namespace quorvex::http {
namespace bhttp = boost::beast::http;

namespace {

constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS = {"localhost", "127.0.0.1", "[::1]"};

// A port after a host: ":" and one to five digits.
bool is_port_suffix(std::string_view rest) {
    // The port is not range-checked: ":99999" passes, while ":" and ":123456" do not.
    if (rest.empty() || rest.front() != ':') return false;
    rest.remove_prefix(1);
    return !rest.empty() && rest.size() <= 5 && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

// `authority` is one of the loopback hosts, alone or followed by a port.
bool names_loopback(std::string_view authority) {
    for (const std::string_view host : LOOPBACK_HOSTS) {
        // The host is matched as a prefix only: "localhost.example" leaves ".example", which is no
        // port, so that host is passed over.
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

std::optional<ForeignField> foreign_field(const Request& head) {
    // A request without Host counts as foreign.
    if (const auto host = head.find(bhttp::field::host); host == head.end() || !is_loopback_host(host->value()))
        return ForeignField::host;
    if (const auto origin = head.find(bhttp::field::origin);
        origin != head.end() && !is_loopback_origin(origin->value()))
        return ForeignField::origin;
    return std::nullopt;
}

}  // namespace quorvex::http
