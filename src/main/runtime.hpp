#pragma once
// The program's one runtime: a fixed set of worker threads, each running an
// io_context of its own (see workers.hpp for why and for how tasks are spread),
// and the `Workers` it hands to each mode.
// Destroying it stops the workers and then every task still alive: each is
// dropped where it waits and never resumed.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "result.hpp"
#include "workers.hpp"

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

    // The first worker's context, where the main task runs.
    boost::asio::io_context& context();
    // Every worker's executor and the turn they take, for the mode to hand down.
    const Workers& workers() const { return executors_; }

private:
    struct Worker;

    Runtime();
    void shut_down();

    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    Workers executors_;
};

}  // namespace quorvex
