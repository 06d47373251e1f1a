/*
 * Keeps routes and nested services in vectors that are searched in the order they were added.
 * match() turns a request head into a route with its parsed parameters, a nested service, or a
 * finished refusal. Both screen() and handle() call it, so a head is matched twice: once when
 * screened and again when handled. A pattern is split into segments, and its Allow text is built,
 * once in route().
 */
#include "http/router.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "text/unsigned_decimal.hpp"

namespace quorvex::http {
namespace bhttp = boost::beast::http;

namespace {

// One leading "/" is dropped: "/a//b" gives "a", "", "b", and "/" gives one empty segment. A
// trailing "/" adds an empty last segment, so "/health/" does not match "/health".
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.starts_with('/')) path.remove_prefix(1);
    for (;;) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

// "{}" has only two characters, so it is a literal segment rather than a parameter.
bool is_param(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

Response status_only(bhttp::status status) {
    Response response{status, 11};
    response.prepare_payload();
    return response;
}

}  // namespace

std::optional<std::uint32_t> parse_u32_segment(std::string_view text) {
    // A value parse_u64 reads above 4294967295 is refused: "4294967296" gives none.
    const auto value = parse_u64(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

void Router::nest(std::string prefix, Service service) { nested_.push_back({std::move(prefix), std::move(service)}); }

void Router::route(std::string pattern, std::vector<bhttp::verb> methods, Handler handler, Screen guard) {
    std::vector<std::string> segments;
    for (const auto segment : split_path(pattern)) segments.emplace_back(segment);
    std::string allow;
    // For example, GET and HEAD give "GET, HEAD".
    for (const auto method : methods) allow += (allow.empty() ? "" : ", ") + std::string{bhttp::to_string(method)};
    routes_.push_back(
        {std::move(segments), std::move(methods), std::move(allow), std::move(handler), std::move(guard)});
}

const Router::Route* Router::find_route(std::string_view path) const {
    const auto segments = split_path(path);
    for (const auto& route : routes_) {
        // Segment counts must agree, so a parameter never spans a slash; the first matching route
        // added wins.
        if (route.segments.size() != segments.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i)
            matches = is_param(route.segments[i]) ? !segments[i].empty() : route.segments[i] == segments[i];
        if (matches) return &route;
    }
    return nullptr;
}

const Router::Nested* Router::find_nested(std::string_view path) const {
    const Nested* best = nullptr;
    for (const auto& nested : nested_) {
        const std::string_view prefix = nested.prefix;
        // The boundary check lets prefix "/api" take "/api" and "/api/x" but not "/apix". A longer
        // prefix wins, and of two equal ones the first added is kept.
        const bool below = path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
        if (below && (!best || prefix.size() > best->prefix.size())) best = &nested;
    }
    return best;
}

std::variant<Router::Match, Response> Router::match(const Request& head) const {
    const std::string_view target = head.target();
    // The query is cut off, so "/health?x=1" is matched as "/health".
    const std::string_view path = target.substr(0, target.find('?'));
    if (const Route* route = find_route(path)) {
        // The guard runs before the method check, so a refused request never receives the route's
        // Allow list.
        if (route->guard)
            if (auto refused = route->guard(head)) return std::move(*refused);
        if (std::find(route->methods.begin(), route->methods.end(), head.method()) == route->methods.end()) {
            Response refused = status_only(bhttp::status::method_not_allowed);
            refused.set(bhttp::field::allow, route->allow);
            return refused;
        }
        Match found{route, {}, nullptr};
        const auto segments = split_path(path);
        // find_route has made the segment counts equal, so indexing route->segments here stays in
        // range.
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (!is_param(route->segments[i])) continue;
            const auto value = parse_u32_segment(segments[i]);
            if (!value) {
                // The braces are stripped for the message, so "{id}" reads as "id".
                const std::string_view name =
                    std::string_view{route->segments[i]}.substr(1, route->segments[i].size() - 2);
                Response refused{bhttp::status::bad_request, 11};
                refused.set(bhttp::field::content_type, "text/plain; charset=utf-8");
                refused.body() =
                    fmt::format("Invalid URL: the path parameter {} must be an unsigned 32-bit decimal number", name);
                refused.prepare_payload();
                return refused;
            }
            found.params.push_back(*value);
        }
        return found;
    }
    // Nested services are looked at only when no route matched, and they get no parsed parameters.
    if (const Nested* nested = find_nested(path)) return Match{nullptr, {}, nested};
    return status_only(bhttp::status::not_found);
}

std::optional<Response> Router::screen(const Request& head) const {
    auto matched = match(head);
    if (auto* refused = std::get_if<Response>(&matched)) return std::move(*refused);
    const Match& found = std::get<Match>(matched);
    // A route's guard has already run inside match(), so only a nested service's own screen is
    // left to ask.
    if (found.nested && found.nested->service.screen) return found.nested->service.screen(head);
    return std::nullopt;
}

boost::asio::awaitable<Answer> Router::handle(Request request, std::shared_ptr<Hangup> hangup) const {
    auto matched = match(request);
    if (auto* refused = std::get_if<Response>(&matched)) co_return std::move(*refused);
    const Match& found = std::get<Match>(matched);
    // Route handlers run synchronously and never see the hang-up.
    if (found.route) co_return found.route->handler(request, found.params);
    // Only nested services receive the hang-up, to cancel their work.
    Answer answer = co_await found.nested->service.handle(std::move(request), std::move(hangup));
    co_return answer;
}

Service router_service(std::shared_ptr<const Router> router) {
    // Each lambda holds a shared handle to the router, which keeps it alive as long as any copy of
    // the service exists.
    return {[router](Request request, std::shared_ptr<Hangup> hangup) {
                return router->handle(std::move(request), std::move(hangup));
            },
            [router](const Request& head) { return router->screen(head); }};
}

}  // namespace quorvex::http
