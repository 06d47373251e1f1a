#include "main/runtime.hpp"

#include <exception>
#include <system_error>

#include <fmt/format.h>

namespace quorvex {

namespace {

Error system_error_value(const std::system_error& e) {
    return Error(fmt::format("{} (os error {})", e.code().message(), e.code().value()));
}

}  // namespace

std::thread Runtime::start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

Runtime::Runtime() = default;

Result<std::unique_ptr<Runtime>> Runtime::build(unsigned workers, const ThreadStarter& start) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    try {
        runtime->context_.emplace();
        runtime->work_.emplace(runtime->context_->get_executor());
        runtime->threads_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i)
            runtime->threads_.push_back(start([context = &*runtime->context_] { context->run(); }));
    } catch (const std::system_error& e) {
        // The runtime's destructor stops and joins the workers that did start.
        return system_error_value(e).wrap("Failed building the Runtime");
    }
    return runtime;
}

Runtime::~Runtime() { shut_down(); }

void Runtime::shut_down() {
    work_.reset();
    if (context_) context_->stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
    // Destroying the context destroys every handler it still holds, and with
    // them the suspended coroutines: here, on this thread, after the workers.
    context_.reset();
}

}  // namespace quorvex
