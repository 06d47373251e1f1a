#pragma once
// Serves one ToolHandler over standard input and output in two phases:
// start() runs the handshake (the client's initialize request, answered, then
// its initialized notification); serve() then runs until input ends, the
// normal end, which cancels every request still running.
//
// A request that can be answered at once is read, handled and answered on the
// thread that read it. Reading pauses while too many requests are unanswered
// or too many answers, of whatever kind, wait for the client to read them (the
// transport's output bound), so memory stays bounded however fast a client
// writes; nothing is dropped.

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "mcp/server_session.hpp"
#include "mcp/stdio_transport.hpp"

namespace quorvex::mcp {

// When reading pauses.
struct StdioLimits {
    int requests_in_flight = 1024;                             // payloads holding requests not yet answered
    std::size_t queued_answer_bytes = OUTPUT_QUEUE_MAX_BYTES;  // answers waiting for the client to read them
};

class StdioServer {
public:
    StdioServer(boost::asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler, int input_fd = 0,
                int output_fd = 1, StdioLimits limits = {}, const Workers& workers = {});
    // Standard input and output, the default limits, the session on `workers`.
    StdioServer(boost::asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler, const Workers& workers)
        : StdioServer(std::move(executor), std::move(handler), 0, 1, {}, workers) {}

    // Fails when input ends first, the first message is not an initialize
    // request (or initialize fails), or the transport fails.
    boost::asio::awaitable<Result<void>> start();

    // Serves until input ends (success) or the transport fails; returns once
    // every request has finished and every answer has been written.
    boost::asio::awaitable<Result<void>> serve();

    const std::shared_ptr<ServerSession>& session() const { return session_; }

private:
    struct Flow;

    void dispatch(Payload payload);
    // Sends every answer queued so far, in order, through the transport's one writing path.
    boost::asio::awaitable<void> send_queued();
    // Sends the answers of calls that end while the reader waits, until stopped.
    boost::asio::awaitable<void> write_answers();
    // Reads and dispatches until input ends (success) or the transport fails.
    boost::asio::awaitable<Result<void>> read_requests();
    // Returns once another payload may be read.
    boost::asio::awaitable<void> wait_for_room();
    boost::asio::awaitable<void> finish();

    StdioLimits limits_;
    std::shared_ptr<StdioTransport> transport_;
    std::shared_ptr<ServerSession> session_;
    std::shared_ptr<Flow> flow_;  // shared with the answers still on their way
};

}  // namespace quorvex::mcp
