#include "registry/supervisor.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"
#include "errors/fault.hpp"
#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "logging/repeated_warning.hpp"
#include "text/duration_text.hpp"

namespace quorvex {

namespace {

namespace asio = boost::asio;

// What a failed run reports inside the "poller panicked" text.
std::string describe_fault(const std::exception_ptr& fault) {
    const auto what = fault_text(fault);
    return what ? fmt::format("task failed with an exception: {}", *what)
                : std::string{"task failed with an exception of unknown type"};
}

}  // namespace

asio::awaitable<void> supervise_poller(std::shared_ptr<telegram::AgentSession> session, SupervisorOptions options) {
    const auto executor = co_await asio::this_coro::executor;
    const std::string agent = session->name().str();
    const std::string delay = duration_text(options.restart_delay);
    // A poller that dies at every start is said once, then summarised; one that
    // ran a whole summary period before it ended had got over the earlier trouble.
    RepeatedWarning deaths{"the poller"};
    for (;;) {
        std::exception_ptr fault;
        const auto started = std::chrono::steady_clock::now();
        try {
            // A task of its own with its own handle; our cancellation reaches it.
            co_await asio::co_spawn(executor, options.run(session), asio::use_awaitable);
        } catch (...) {
            fault = std::current_exception();
        }
        // Cancelled from outside (the process shutting down): end without a word.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        if (std::chrono::steady_clock::now() - started >= WARNING_SUMMARY_PERIOD) {
            auto over = deaths.ended();
            if (over) log::info(log_targets::REGISTRY, *over, {{"agent", agent}});
        }
        std::string text =
            fault
                ? fmt::format("poller panicked ({}); restarting in {}. This agent received nothing while it was down.",
                              describe_fault(fault), delay)
                : fmt::format("poller returned unexpectedly; restarting in {}", delay);
        auto line = deaths.occurred(text, text);
        if (line) log::error(log_targets::REGISTRY, *line, {{"agent", agent}});

        const bool slept = co_await sleep_for(options.restart_delay);
        if (!slept) co_return;  // cancelled during the pause
    }
}

void spawn_poller(const Workers& workers, const asio::any_io_executor& executor,
                  std::shared_ptr<telegram::AgentSession> session, SupervisorOptions options) {
    // Posted, never run inline: the first poll loads libcurl, which must not hold
    // up the caller (stdio mode spawns this before it answers its client).
    auto poller = workers.serial(workers.next(executor));
    asio::post(poller, [poller, session = std::move(session), options = std::move(options)]() mutable {
        asio::co_spawn(poller, supervise_poller(std::move(session), std::move(options)), asio::detached);
    });
}

}  // namespace quorvex
