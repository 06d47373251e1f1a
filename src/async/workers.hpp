#pragma once
// Where a task that stands on its own (a connection, a poller, a watcher) runs.
// Each of the runtime's worker threads runs an I/O loop of its own, so that
// what a socket or a pipe brings is handled by the thread that waited for it,
// without waking another; new tasks go to the workers in turn so that they
// share the load. The runtime hands its workers to each mode, and the mode to
// the objects it makes; nothing looks them up. Without a runtime (a test on its
// own io_context) a `Workers` is empty and a task runs where its caller said.

#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace quorvex {

class Workers {
public:
    // No workers: every task runs where its caller said.
    Workers() = default;
    // The runtime's workers, one executor each. Copies share the turn.
    explicit Workers(std::vector<boost::asio::any_io_executor> executors);

    // The next worker in turn, or `fallback` when there are none.
    boost::asio::any_io_executor next(const boost::asio::any_io_executor& fallback) const;

    // An executor that runs its handlers one at a time, on `executor`'s context: a
    // worker's own executor as it is (one thread runs it, so it is serial already,
    // and a strand would add a hand-off through the queue to every completion),
    // anything else inside a strand.
    boost::asio::any_io_executor serial(const boost::asio::any_io_executor& executor) const;

private:
    struct Set;
    std::shared_ptr<Set> set_;
};

}  // namespace quorvex
