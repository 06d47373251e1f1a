#pragma once
// Where a task that stands on its own (a connection, a poller, a watcher) runs.
// Each of the runtime's worker threads runs an I/O loop of its own, so that
// what a socket or a pipe brings is handled by the thread that waited for it,
// without waking another; new tasks go to the workers in turn so that they
// share the load. Without a runtime (a test on its own io_context) a task runs
// where its caller said.

#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace quorvex {

// The runtime's workers, one executor each; an empty set when the runtime goes.
void set_workers(std::vector<boost::asio::any_io_executor> workers);

// The next worker in turn, or `fallback` when no runtime has set any.
boost::asio::any_io_executor next_worker(const boost::asio::any_io_executor& fallback);

// An executor that runs its handlers one at a time, on `executor`'s context: a
// worker's own executor as it is (one thread runs it, so it is serial already,
// and a strand would add a hand-off through the queue to every completion),
// anything else inside a strand.
boost::asio::any_io_executor serial(const boost::asio::any_io_executor& executor);

}  // namespace quorvex
