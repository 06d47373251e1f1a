#pragma once
// Routing of one server's requests, in this order: the path picks the route,
// then the route's guard may refuse the request, then the method must be one
// the route answers (405 with Allow otherwise), then each path parameter must
// read as an unsigned 32-bit decimal number (400 otherwise). A path that
// matches nothing is 404 with an empty body. All of it is decided from the
// request's head, so the server screens heads with it before reading bodies.
//
// A nested service attached at a prefix receives the prefix, the prefix
// followed by "/" and every path below it, whatever the method; a route always
// wins over a nested service, and a longer prefix over a shorter one. Paths
// are matched as sent: the query is not part of them, nothing is decoded.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include "http/service.hpp"

namespace quorvex::http {

// The path parameters of a matched route, in the order of the pattern.
using PathParams = std::vector<std::uint32_t>;
using Handler = std::function<Response(const Request&, const PathParams&)>;

class Router {
public:
    void nest(std::string prefix, Service service);
    // `pattern` is "/"-separated segments, literal or "{name}" for a parameter;
    // a parameter matches any one non-empty segment. `guard`, when given, may
    // refuse the route's requests before anything else is looked at.
    void route(std::string pattern, std::vector<boost::beast::http::verb> methods, Handler handler, Screen guard = {});

    // What handle() refuses from a request's head alone: the answer, or none
    // (then a nested service's own screen has taken the head too).
    std::optional<Response> screen(const Request& head) const;
    boost::asio::awaitable<Answer> handle(Request request, std::shared_ptr<Hangup> hangup = {}) const;

private:
    struct Route {
        std::vector<std::string> segments;
        std::vector<boost::beast::http::verb> methods;
        std::string allow;  // the methods as the Allow header names them
        Handler handler;
        Screen guard;
    };
    struct Nested {
        std::string prefix;
        Service service;
    };
    // Where a request goes: a route with its parameters, or a nested service.
    struct Match {
        const Route* route = nullptr;
        PathParams params;
        const Nested* nested = nullptr;
    };

    // The match of a request's head, or the refusal it gets.
    std::variant<Match, Response> match(const Request& head) const;
    const Route* find_route(std::string_view path) const;
    const Nested* find_nested(std::string_view path) const;

    std::vector<Route> routes_;
    std::vector<Nested> nested_;
};

// The router as the server's service.
Service router_service(std::shared_ptr<const Router> router);

// An unsigned 32-bit decimal number: an optional "+", then digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32_segment(std::string_view text);

}  // namespace quorvex::http
