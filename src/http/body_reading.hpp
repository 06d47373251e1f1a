#pragma once
// Reading a request's body once its head has been taken: within the body
// time-out and at the minimum rate, the bytes that arrive held in the budget.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "async/async_io.hpp"
#include "http/byte_budget.hpp"
#include "http/request_parsing.hpp"
#include "http/server_options.hpp"

namespace quorvex::http {

// Reads the rest of a request whose head is in `parser`. The stream is read
// directly (its own time-out stays off): a body that falls behind has its read
// cancelled and ends as `too_slow`, to be answered on the same connection.
boost::asio::awaitable<Result<void, ReadEnd>> read_body(TupleStream& stream, boost::beast::flat_buffer& buffer,
                                                        Parser& parser, ByteBudget::Share& share,
                                                        const ServerOptions& options);

}  // namespace quorvex::http
