#pragma once
// Serves one ToolHandler over standard input and output in two phases:
// start() runs the handshake (the client's initialize request, answered, then
// its initialized notification); serve() then runs until input ends, the
// normal end, which cancels every request still running.

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcp/server_session.hpp"
#include "mcp/stdio_transport.hpp"

namespace quorvex::mcp {

class StdioServer {
public:
    StdioServer(boost::asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler, int input_fd = 0,
                int output_fd = 1);

    // Fails when input ends first, the first message is not an initialize
    // request (or initialize fails), or the transport fails.
    boost::asio::awaitable<Result<void>> start();

    // Serves until input ends (success) or the transport fails; returns once
    // every request has finished and every answer has been written.
    boost::asio::awaitable<Result<void>> serve();

    const std::shared_ptr<ServerSession>& session() const { return session_; }

private:
    void dispatch(Payload payload);
    boost::asio::awaitable<void> finish();

    boost::asio::any_io_executor executor_;
    std::shared_ptr<StdioTransport> transport_;
    std::shared_ptr<ServerSession> session_;
    std::shared_ptr<std::atomic<int>> sending_;
    std::shared_ptr<Signal> sent_;
};

}  // namespace quorvex::mcp
