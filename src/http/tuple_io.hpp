#pragma once
// I/O objects whose operations complete as awaitables yielding a tuple
// (error_code first), so every co_await gets its error as a value without a
// completion token at each call.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace quorvex::http {

using TupleAwaitable = boost::asio::as_tuple_t<boost::asio::use_awaitable_t<>>;
using TupleExecutor = TupleAwaitable::executor_with_default<boost::asio::any_io_executor>;

using TupleSocket = TupleAwaitable::as_default_on_t<boost::asio::ip::tcp::socket>;
using TupleAcceptor = TupleAwaitable::as_default_on_t<boost::asio::ip::tcp::acceptor>;
using TupleTimer = TupleAwaitable::as_default_on_t<boost::asio::steady_timer>;
using TupleStream = boost::beast::basic_stream<boost::asio::ip::tcp, TupleExecutor>;

}  // namespace quorvex::http
