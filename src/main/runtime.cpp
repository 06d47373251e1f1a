#include "main/runtime.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

namespace quorvex {

namespace {

Error system_error_value(const std::system_error& e) {
    return Error(fmt::format("{} (os error {})", e.code().message(), e.code().value()));
}

// An io_context run by exactly one thread (so its scheduler wakes no other
// thread when it starts a handler), whose shutdown can be asked for apart
// from its destruction: every worker's tasks are dropped before any context's
// services are freed, since a task on one may hold I/O objects of another.
class WorkerContext final : public boost::asio::io_context {
public:
    WorkerContext() : io_context(1) {}
    using execution_context::shutdown;
};

// The stop signal caught while the main task runs (0 before one), and the two
// descriptors through which its handler wakes the first worker (to cancel the
// main task) and the process's own thread (to bound the wait, even when that
// worker is held up). A signal handler reaches nothing else, and the signals
// are the process's own anyway. Kept apart from Asio's signal sets so that a
// signal caught before the main task ended is known to have come, even when
// its wake-up is not handled yet.
std::atomic<int> caught_stop_signal{0};
std::atomic<int> worker_wake_fd{-1};
std::atomic<int> waiter_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void wake_through(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

extern "C" void note_stop_signal(int number) {
    const int saved_errno = errno;
    int none = 0;
    caught_stop_signal.compare_exchange_strong(none, number);
    wake_through(worker_wake_fd.load());
    wake_through(waiter_wake_fd.load());
    errno = saved_errno;
}

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};

}  // namespace

// The main task's end and what may end it early: the stop signals' handlers,
// what they replaced, and the cancellation they emit on the main task's slot.
// Handlers run on the first worker, where the main task runs; the process's
// own thread waits on `waiter`, woken by a stop signal and by the main task's end.
struct Runtime::Stop {
    ~Stop() {
        if (waiter >= 0) ::close(waiter);
    }
    // Gone before the contexts are shut down.
    std::optional<boost::asio::posix::stream_descriptor> wake;
    std::uint64_t wake_count = 0;  // what `wake` reads into
    int waiter = -1;
    std::vector<std::pair<int, struct sigaction>> replaced;
    boost::asio::cancellation_signal cancel;
    std::mutex mutex;
    std::optional<Result<void>> result;  // under mutex

    // Catches SIGINT and SIGTERM, except one the process was started with ignored
    // (a background job of a shell, nohup): that one stays ignored.
    void catch_signals(boost::asio::io_context& context) {
        caught_stop_signal = 0;
        waiter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const int worker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (waiter < 0 || worker < 0) {
            if (worker >= 0) ::close(worker);
            return;  // no stop by signal then: each keeps its default action
        }
        wake.emplace(context, worker);
        worker_wake_fd = worker;
        waiter_wake_fd = waiter;
        for (const int number : STOP_SIGNALS) {
            struct sigaction before {};
            if (::sigaction(number, nullptr, &before) != 0) continue;
            if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = note_stop_signal;
            ::sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            if (::sigaction(number, &action, nullptr) == 0) replaced.emplace_back(number, before);
        }
    }

    // Puts back what the stop signals did before. A signal caught up to here still counts.
    int restore_signals() {
        for (const auto& [number, action] : replaced) ::sigaction(number, &action, nullptr);
        replaced.clear();
        return caught_stop_signal.load();
    }

    // Waits until the main task has ended or `grace` has passed since a stop signal.
    void wait(std::chrono::steady_clock::duration grace) {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> deadline;
        for (;;) {
            {
                std::scoped_lock lock{mutex};
                if (result) return;
            }
            const Clock::time_point now = Clock::now();
            if (!deadline && caught_stop_signal.load() != 0) deadline = now + grace;
            if (deadline && now >= *deadline) return;
            // Without its descriptor (the system had none to give) the waiter looks every tenth of a second.
            int timeout_ms = waiter < 0 ? 100 : -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
                timeout_ms = static_cast<int>(
                    std::min<std::chrono::milliseconds::rep>(left, timeout_ms < 0 ? 60'000 : timeout_ms));
            }
            pollfd ready{.fd = waiter, .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, timeout_ms) > 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t drained = ::read(waiter, &count, sizeof count);
            }
        }
    }
};

struct Runtime::Worker {
    WorkerContext context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        context.get_executor()};
};

std::thread Runtime::start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

Runtime::Runtime() = default;

Result<std::unique_ptr<Runtime>> Runtime::build(unsigned workers, const ThreadStarter& start) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    try {
        runtime->workers_.reserve(workers);
        for (unsigned i = 0; i < std::max(1u, workers); ++i) runtime->workers_.push_back(std::make_unique<Worker>());
        runtime->threads_.reserve(workers);
        for (auto& worker : runtime->workers_)
            runtime->threads_.push_back(start([context = &worker->context] { context->run(); }));
    } catch (const std::system_error& e) {
        // The runtime's destructor stops and joins the workers that did start.
        return system_error_value(e).wrap("Failed building the Runtime");
    }
    std::vector<boost::asio::any_io_executor> executors;
    for (auto& worker : runtime->workers_) executors.emplace_back(worker->context.get_executor());
    runtime->executors_ = Workers(std::move(executors));
    return runtime;
}

Runtime::~Runtime() { shut_down(); }

boost::asio::io_context& Runtime::context() { return workers_.front()->context; }

MainEnd Runtime::run_main(boost::asio::awaitable<Result<void>> main, std::chrono::steady_clock::duration grace) {
    stop_ = std::make_unique<Stop>();
    Stop& stop = *stop_;
    stop.catch_signals(context());
    boost::asio::co_spawn(context(), std::move(main),
                          boost::asio::bind_cancellation_slot(stop.cancel.slot(), [&stop](std::exception_ptr fault,
                                                                                          Result<void> result) {
                              if (fault) {
                                  try {
                                      std::rethrow_exception(fault);
                                  } catch (const std::exception& e) {
                                      result = Error{fmt::format("the main task failed unexpectedly: {}", e.what())};
                                  } catch (...) {
                                      result = Error{"the main task failed unexpectedly"};
                                  }
                              }
                              {
                                  std::scoped_lock lock{stop.mutex};
                                  stop.result.emplace(std::move(result));
                              }
                              wake_through(stop.waiter);
                          }));

    // After the spawn: the main task's slot is set before any signal can emit on it.
    if (stop.wake)
        stop.wake->async_read_some(boost::asio::buffer(&stop.wake_count, sizeof stop.wake_count),
                                   [&stop](const boost::system::error_code& ec, std::size_t) {
                                       if (ec || caught_stop_signal.load() == 0) return;
                                       stop.cancel.emit(boost::asio::cancellation_type::terminal);
                                   });

    stop.wait(grace);
    std::scoped_lock lock{stop.mutex};
    MainEnd end;
    end.ended = stop.result.has_value();
    if (stop.result) end.result = std::move(*stop.result);
    // From here a stop signal has the action it had before the main task ran; one
    // that came while it ran still stops the process, though the task ended first.
    end.stop_signal = stop.restore_signals();
    return end;
}

void Runtime::shut_down() {
    executors_ = Workers{};
    for (auto& worker : workers_) {
        worker->work.reset();
        worker->context.stop();
    }
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
    if (stop_) {
        stop_->restore_signals();  // when run_main has not returned: it failed to start
        worker_wake_fd = -1;
        waiter_wake_fd = -1;
        stop_->wake.reset();
    }
    // Shutting a context down destroys every handler it still holds, and with
    // them the suspended coroutines: here, on this thread, after the workers.
    for (auto& worker : workers_) worker->context.shutdown();
    workers_.clear();
    stop_.reset();
}

}  // namespace quorvex
