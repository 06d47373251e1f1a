#pragma once
// Newline-delimited JSON-RPC over a pair of file descriptors (normally
// standard input and output). Input that is not a message is answered here
// and never handed on; so is a line longer than MAX_MESSAGE_BYTES, discarded
// and answered as a parse error.
//
// Both streams are used through descriptors of the transport's own, with reads
// and writes that never block (platform/own_stream.hpp), so the descriptors it
// was given are left as they were; the reactor is only asked to wait when a
// call would block. A line that is ready is read, and an answer written, on the
// thread that has it, without a hop to another. Lines go out whole and in
// order: one thread at a time owns the output and writes everything queued
// until then in one call. The runtime's workers each wait on their own reactor,
// so the wait for input is woken on the thread that then reads it.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "async/wakeup.hpp"
#include "errors/result.hpp"
#include "json_limits.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/transport.hpp"
#include "platform/own_stream.hpp"

namespace quorvex::mcp {

// While this much output waits for the client to read it, no further input is
// taken and no send completes, until the output has been written out: every line read may be
// answered, here or by the other side, so a client that writes and never reads
// would otherwise grow the queue for as long as it writes. 1 MiB is sixteen
// pipe buffers: a client that reads at all never meets it, and the pause costs
// at most one more line's answers past it.
inline constexpr std::size_t OUTPUT_QUEUE_MAX_BYTES = 1024 * 1024;

class StdioTransport final : public Transport, public std::enable_shared_from_this<StdioTransport> {
public:
    // The given descriptors stay open and as they were. Always held by a shared_ptr.
    StdioTransport(boost::asio::any_io_executor executor, int input_fd = 0, int output_fd = 1,
                   std::size_t output_bound = OUTPUT_QUEUE_MAX_BYTES);
    ~StdioTransport() override;

    // The next payload, with a batch's invalid members left in it for its answer
    // (JSON-RPC puts them into the batch's response array); none at the end of input.
    // While the output is over its bound, waits for it to be written before each line.
    boost::asio::awaitable<Result<std::optional<Payload>>> receive() override;
    // Queues one message (or a batch) as one line, written at once unless another
    // write is under way or reading holds the output back (while another whole
    // line is buffered, answers wait for it so that they go out together).
    // Completes once the line is queued and the output is within its bound; fails
    // once the output has failed or closed. Any thread.
    boost::asio::awaitable<Result<void>> send(Json message) override;
    // Writes what is queued, then ends the output and stops waiting for input;
    // nothing is written afterwards.
    boost::asio::awaitable<void> close() override;

private:
    // A line as a payload to hand on; none when it was answered here or is blank.
    std::optional<Payload> accept_line(const std::string& line);
    // The next whole line from pending_, if one is there; holds answers back while another follows it.
    std::optional<std::string> buffered_line(bool& discarding, std::size_t& scanned);
    // The next complete line without its end; none at the end of input.
    boost::asio::awaitable<Result<std::optional<std::string>>> read_line();
    // Whether the output is over its bound; releases held answers when it is, so that they drain.
    bool output_full();
    // Waits, when the output is over its bound, until it has been written out.
    boost::asio::awaitable<void> room_for_answers();
    // One read into pending_, waiting for input first when none is there.
    boost::asio::awaitable<Result<void>> fill();
    // One read into pending_ of what the input holds now, unless `ec` (a failed wait
    // before it) says otherwise: true once it read or found the end, false when
    // nothing is there yet.
    Result<bool> read_now(boost::system::error_code ec = {});
    static Error read_error(boost::system::error_code ec);
    // What is left after the last line end, taken out of the buffer (at the end of input).
    std::string take_rest();
    // Drops the lines handed out, and a line that has outgrown the limit, before the next read.
    void compact(bool& discarding, std::size_t& scanned);
    // Queues one line and writes at once unless the output is busy or held; never waits.
    void write_line(std::string line);
    // Writes what was queued while reading held the output back.
    void release();
    // Output not yet written: what is queued and what a write in progress still holds.
    std::size_t queued_bytes() const;
    // Completes once everything queued has been written; fails once the output has failed.
    boost::asio::awaitable<Result<void>> drained();
    // Writes the queue until it is empty or the output would block; the caller owns the output.
    void flush();
    void fail(std::string reason);

    platform::OwnStream in_stream_;
    platform::OwnStream out_stream_;
    // Waits on what the two streams let be watched, which stays theirs: released, never closed, here.
    boost::asio::posix::stream_descriptor input_;
    boost::asio::posix::stream_descriptor output_;
    std::vector<char> chunk_ = std::vector<char>(65536);
    std::string pending_;            // bytes read and not yet handed out as lines
    std::size_t pending_begin_ = 0;  // where the unread part of pending_ starts
    bool input_ended_ = false;
    bool input_drained_ = false;  // the last read left room in the buffer, or found nothing
    bool input_pollable_ = true;  // false for a regular file, which is never waited for
    const std::size_t output_bound_;

    mutable std::mutex mutex_;  // guards the members below
    std::string queued_;        // lines waiting to be written
    std::size_t in_write_ = 0;  // bytes taken out of queued_ by the write in progress
    bool writing_ = false;      // a thread (or the wait for writability) owns the output
    bool held_ = false;
    bool closed_ = false;
    std::optional<std::string> failure_;
    Wakeup drained_;  // raised when the queue has been written out or the output has failed
};

}  // namespace quorvex::mcp
