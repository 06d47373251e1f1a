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

}  // namespace quorvex
