/*
 * Builds the hub's own route handlers. Each one captures shared handles only. The heartbeat and
 * disconnect handlers change the client table through the FrontState wrappers and answer an empty
 * 200. The health handler reads the idle state, agent names and client count and formats them with
 * status_line.
 */
#include "hub_front/handlers.hpp"

#include <utility>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "hub_front/status_line.hpp"

namespace quorvex::hub_front {
namespace bhttp = boost::beast::http;

namespace {

// Empty: a bridge reads at most hub_link::STATUS_ANSWER_MAX_BYTES of it.
http::Response empty_ok() {
    // 11 is Beast's encoding of HTTP/1.1.
    http::Response response{bhttp::status::ok, 11};
    // With the body empty, this sets Content-Length to 0.
    response.prepare_payload();
    return response;
}

}  // namespace

http::Handler health_handler(std::shared_ptr<Registry> registry, std::shared_ptr<FrontState> front) {
    return [registry = std::move(registry), front = std::move(front)](const http::Request&, const http::PathParams&) {
        // Three locks one after the other, each only to copy or count: not one snapshot.
        const auto idle = front->idle.with([](const std::optional<IdleState>& state) { return state; });
        const auto names = registry->names();
        const auto clients = front->clients.with([](const ClientTable& table) { return table.size(); });
        http::Response response{bhttp::status::ok, 11};
        response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        // The idle time is measured against this moment, so each request shows the current
        // idle_for.
        response.body() = status_line(names, clients, idle, std::chrono::steady_clock::now());
        response.prepare_payload();
        return response;
    };
}

http::Handler heartbeat_handler(std::shared_ptr<FrontState> front) {
    return [front = std::move(front)](const http::Request&, const http::PathParams& params) {
        // touch's result is discarded: a new id refused because the table is full of live bridges
        // still gets 200.
        touch_client(*front, params.at(0));
        return empty_ok();
    };
}

http::Handler disconnect_handler(std::shared_ptr<FrontState> front) {
    return [front = std::move(front)](const http::Request&, const http::PathParams& params) {
        // An unknown id is a no-op, so a repeated disconnect also gets 200.
        forget_client(*front, params.at(0));
        return empty_ok();
    };
}

}  // namespace quorvex::hub_front
