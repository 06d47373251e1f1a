/*
 * Builds the hub's own route handlers as lambdas that hold shared handles to the registry and the
 * hub. Each handler reads or updates hub state under the hub's own locks and returns a finished
 * 200 answer. health_line formats the status text with the clock passed in, so the text can be
 * built for any given time.
 */
#include "http/handlers.hpp"

#include <utility>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "telegram/hub/clients.hpp"

namespace quorvex::http {
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view program_name = "quorvex";

// A 200 answer for HTTP/1.1 with an empty body; prepare_payload sets Content-Length to 0, so the
// answer's end is framed.
Response empty_ok() {
    Response response{bhttp::status::ok, 11};
    response.prepare_payload();
    return response;
}

}  // namespace

std::string health_line(const std::vector<std::string>& agents, std::size_t clients,
                        const std::optional<telegram::IdleState>& idle, std::chrono::steady_clock::time_point now) {
    // The text used when the hub has no idle limit.
    std::string idle_part = "idle_after=- idle_for=-";
    if (idle) {
        std::string idle_for = "-";
        if (idle->idle_since) {
            // duration_cast truncates, so 90.7 s reads as 90; a start later than `now` is clamped
            // to 0 instead of showing a negative count.
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *idle->idle_since);
            idle_for = fmt::format("{}", std::max<std::int64_t>(elapsed.count(), 0));
        }
        idle_part = fmt::format("idle_after={} idle_for={}", idle->idle_after.count(), idle_for);
    }
    // fmt::join gives "a, b" for two agents and "agents=[]" for none.
    return fmt::format("{} {} agents=[{}] clients={} {}\n", program_name, QUORVEX_VERSION, fmt::join(agents, ", "),
                       clients, idle_part);
}

Handler health_handler(std::shared_ptr<Registry> registry, std::shared_ptr<telegram::Hub> hub) {
    return [registry = std::move(registry), hub = std::move(hub)](const Request&, const PathParams&) {
        // Three locks one after the other, each only to copy or count: not one snapshot.
        const auto idle = hub->idle().with([](const std::optional<telegram::IdleState>& state) { return state; });
        const auto names = registry->names();
        const auto clients = hub->clients().with([](const telegram::ClientTable& table) { return table.size(); });
        Response response{bhttp::status::ok, 11};
        response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        response.body() = health_line(names, clients, idle, std::chrono::steady_clock::now());
        response.prepare_payload();
        return response;
    };
}

Handler heartbeat_handler(std::shared_ptr<telegram::Hub> hub) {
    return [hub = std::move(hub)](const Request&, const PathParams& params) {
        // params.at(0) is the route's single {id}, which the router has already parsed as an
        // unsigned 32-bit number.
        telegram::touch_client(*hub, params.at(0));
        return empty_ok();
    };
}

Handler disconnect_handler(std::shared_ptr<telegram::Hub> hub) {
    return [hub = std::move(hub)](const Request&, const PathParams& params) {
        // The answer is the same whether or not the client was known.
        telegram::forget_client(*hub, params.at(0));
        return empty_ok();
    };
}

}  // namespace quorvex::http
