#include "http/accept_loop.hpp"

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "errors/fault.hpp"
#include "http/connection.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "logging/repeated_warning.hpp"

namespace quorvex::http {
namespace asio = boost::asio;

namespace {

// Failures of the one connection being taken; the next accept can succeed at
// once. Every other failure (out of descriptors: EMFILE, ENFILE; out of
// memory) lasts until something is freed, and retrying at once would spin.
bool is_that_connections_own(const boost::system::error_code& ec) {
    // By errno value: comparing with a portable condition would call into the
    // category, and this runs while the process is out of descriptors.
    if (ec.category() != boost::system::system_category()) return false;
    return ec.value() == ECONNABORTED || ec.value() == ECONNRESET || ec.value() == EPROTO || ec.value() == EPERM;
}

bool is_out_of_descriptors(const boost::system::error_code& ec) {
    return ec.category() == boost::system::system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
}

// After asking the idlest connection to close for room, the accept is tried
// again this soon: the connection closes within microseconds on its worker,
// and one still closing is picked again, so no other is closed in its place.
constexpr auto RECLAIM_PAUSE = std::chrono::milliseconds(1);
// Under a lasting shortage accepts succeed between the failures (each closed
// connection frees a descriptor, and every new one may cost an idle one): the
// shortage counts as over only once accepts have gone this long without a
// failure, so that one that lasts is summarised rather than said anew.
constexpr auto SHORTAGE_OVER_AFTER = WARNING_SUMMARY_PERIOD;

// A connection's coroutine ends by itself; an exception out of it is a bug.
void connection_ended(std::exception_ptr fault) {
    if (!fault) return;
    const auto what = fault_text(fault);
    log::error(log_targets::HTTP, what ? fmt::format("a connection ended by an exception (a bug): {}", *what)
                                       : std::string{"a connection ended by an exception (a bug)"});
}

}  // namespace

asio::awaitable<Result<void>> serve(asio::ip::tcp::acceptor acceptor, Service service, ServerOptions options) {
    asio::steady_timer pause{acceptor.get_executor()};
    const auto budgets = std::make_shared<Budgets>(options);
    const auto connections = std::make_shared<IdleConnections>();
    RepeatedWarning shortage{"accepting connections"};
    std::optional<std::chrono::steady_clock::time_point> last_failure;
    const auto failed = [&](const boost::system::error_code& ec, std::string_view doing) {
        last_failure = std::chrono::steady_clock::now();
        auto line =
            shortage.occurred(ec.message(), fmt::format("accepting a connection failed, {}: {}", doing, ec.message()));
        if (line) log::warn(log_targets::HTTP, *line);
    };
    for (;;) {
        const auto home = options.workers.serial(options.workers.next(acceptor.get_executor()));
        auto [ec, socket] = co_await acceptor.async_accept(home, tuple_awaitable);
        if (!ec) {
            if (last_failure && std::chrono::steady_clock::now() - *last_failure >= SHORTAGE_OVER_AFTER) {
                last_failure.reset();
                auto line = shortage.ended();
                if (line) log::info(log_targets::HTTP, *line);
            }
            // An answer goes out in several small writes (head, events, end); without
            // this, delayed acknowledgements would hold each round trip for tens of ms.
            boost::system::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serve_connection(std::move(socket), service, options, budgets, connections),
                           connection_ended);
            continue;
        }
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return Result<void>{};
        if (is_that_connections_own(ec)) continue;
        // Out of descriptors: the connection waiting longest for a request makes room for the new one.
        if (is_out_of_descriptors(ec) && connections->close_idlest()) {
            failed(ec, "closing the connections idle longest");
            pause.expires_after(RECLAIM_PAUSE);
            auto [reclaim_ec] = co_await pause.async_wait(tuple_awaitable);
            if (reclaim_ec) co_return Result<void>{};
            continue;
        }
        failed(ec, "pausing");
        pause.expires_after(options.accept_backoff);
        auto [wait_ec] = co_await pause.async_wait(tuple_awaitable);
        if (wait_ec) co_return Result<void>{};
    }
}

}  // namespace quorvex::http
