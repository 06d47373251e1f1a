#pragma once
// Newline-delimited JSON-RPC over a pair of file descriptors (normally
// standard input and output). Each message goes out whole in one write, so
// concurrent senders never interleave; input that is not a message is answered
// here and never handed on.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "mcp/transport.hpp"

namespace quorvex::mcp {

// A line longer than this is discarded and answered as a parse error.
inline constexpr std::size_t max_line_bytes = 16 * 1024 * 1024;

class StdioTransport final : public Transport {
public:
    // Works on duplicates of the descriptors; the originals stay open.
    StdioTransport(boost::asio::any_io_executor executor, int input_fd = 0, int output_fd = 1);

    boost::asio::awaitable<Result<std::optional<Payload>>> receive() override;
    boost::asio::awaitable<Result<void>> send(Json message) override;
    boost::asio::awaitable<void> close() override;

private:
    // The next complete line without its end; none at the end of input.
    boost::asio::awaitable<Result<std::optional<std::string>>> read_line();

    boost::asio::posix::stream_descriptor input_;
    boost::asio::posix::stream_descriptor output_;
    std::vector<char> chunk_ = std::vector<char>(65536);
    std::string pending_;  // bytes read past the last line end
    bool input_ended_ = false;
    // Holds one token: the right to write. A sender takes it for its one write.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> write_turn_;
    bool closed_ = false;
};

}  // namespace quorvex::mcp
