#include "main/runtime.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include <boost/asio/executor_work_guard.hpp>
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

}  // namespace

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

void Runtime::shut_down() {
    executors_ = Workers{};
    for (auto& worker : workers_) {
        worker->work.reset();
        worker->context.stop();
    }
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
    // Shutting a context down destroys every handler it still holds, and with
    // them the suspended coroutines: here, on this thread, after the workers.
    for (auto& worker : workers_) worker->context.shutdown();
    workers_.clear();
}

}  // namespace quorvex
