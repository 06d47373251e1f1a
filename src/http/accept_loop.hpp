#pragma once
// The HTTP server's accept loop.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "errors/result.hpp"
#include "http/server_options.hpp"
#include "http/service.hpp"

namespace quorvex::http {

// Takes every connection the bound acceptor receives and serves each on a
// coroutine of its own, serially, on the next of `options.workers` (on the
// acceptor's executor when there are none). Out of descriptors (EMFILE,
// ENFILE) it closes the connection that has waited longest between requests
// and accepts again; with none such it pauses for `options.accept_backoff`,
// instead of spinning. Returns once the acceptor is closed or the loop is cancelled.
boost::asio::awaitable<Result<void>> serve(boost::asio::ip::tcp::acceptor acceptor, Service service,
                                           ServerOptions options = {});

}  // namespace quorvex::http
