#pragma once
// The program's one runtime: an io_context run by a fixed set of worker threads.
// Destroying it stops the workers and then every task still alive: each is
// dropped where it waits and never resumed.

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "result.hpp"

namespace quorvex {

class Runtime {
public:
    // How one worker thread is started. Throws std::system_error when the
    // system refuses, as std::thread does; tests inject a refusal.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    static std::thread start_thread(std::function<void()> body);

    // Fails with "Failed building the Runtime" over the system's error; the
    // workers already started are stopped again.
    static Result<std::unique_ptr<Runtime>> build(unsigned workers, const ThreadStarter& start = start_thread);

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() { return *context_; }
    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

private:
    Runtime();
    void shut_down();

    std::optional<boost::asio::io_context> context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvex
