#include "mcp/stdio_transport.hpp"

#include <unistd.h>

#include <array>
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quorvex::mcp {
namespace asio = boost::asio;
namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

StdioTransport::StdioTransport(asio::any_io_executor executor, int input_fd, int output_fd)
    : input_(executor, ::dup(input_fd)), output_(executor, ::dup(output_fd)), write_turn_(executor, 1) {
    write_turn_.try_send(boost::system::error_code{});
}

asio::awaitable<Result<std::optional<std::string>>> StdioTransport::read_line() {
    bool discarding = false;  // inside a line that outgrew the limit
    std::size_t scanned = 0;
    for (;;) {
        const auto end = pending_.find('\n', scanned);
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            scanned = 0;
            if (discarding) co_return std::optional<std::string>{std::string{"\x01"}};  // marks an oversized line
            if (!line.empty() && line.back() == '\r') line.pop_back();
            co_return std::optional<std::string>{std::move(line)};
        }
        if (input_ended_) {
            if (pending_.empty() || discarding) co_return std::optional<std::string>{};
            std::string line = std::move(pending_);
            pending_.clear();
            co_return std::optional<std::string>{std::move(line)};
        }
        if (pending_.size() > max_line_bytes) {
            discarding = true;
            pending_.clear();
        }
        scanned = pending_.size();
        auto [ec, n] = co_await input_.async_read_some(asio::buffer(chunk_), tuple_awaitable);
        pending_.append(chunk_.data(), n);
        if (ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
            input_ended_ = true;
        } else if (ec) {
            co_return Error(fmt::format("reading standard input: {}", ec.message()));
        }
    }
}

asio::awaitable<Result<std::optional<Payload>>> StdioTransport::receive() {
    for (;;) {
        auto line = co_await read_line();
        if (!line) co_return std::move(line).error();
        if (!*line) co_return std::optional<Payload>{};
        if (blank(**line)) continue;
        if (**line == "\x01") {
            Json refusal = error_response(nullptr, RpcError{parse_error, "Parse error: the message is too large"});
            auto sent = co_await send(std::move(refusal));
            if (!sent) co_return std::move(sent).error();
            continue;
        }
        auto payload = parse_payload(**line);
        if (!payload) {
            // Malformed input is answered, never fatal.
            auto sent = co_await send(std::move(payload).error().answer);
            if (!sent) co_return std::move(sent).error();
            continue;
        }
        for (auto& answer : payload->invalid_answers) {
            auto sent = co_await send(std::move(answer));
            if (!sent) co_return std::move(sent).error();
        }
        payload->invalid_answers.clear();
        if (payload->messages.empty()) continue;
        co_return std::optional<Payload>{std::move(payload).value()};
    }
}

asio::awaitable<Result<void>> StdioTransport::send(Json message) {
    std::string line = dump(message);
    line.push_back('\n');
    auto [turn_ec] = co_await write_turn_.async_receive(tuple_awaitable);
    if (turn_ec) co_return Error("writing standard output: the transport is closed");
    if (closed_) {
        write_turn_.try_send(boost::system::error_code{});
        co_return Error("writing standard output: the transport is closed");
    }
    auto [ec, n] = co_await asio::async_write(output_, asio::buffer(line), tuple_awaitable);
    write_turn_.try_send(boost::system::error_code{});
    if (ec) co_return Error(fmt::format("writing standard output: {}", ec.message()));
    co_return ok();
}

asio::awaitable<void> StdioTransport::close() {
    auto [ec] = co_await write_turn_.async_receive(tuple_awaitable);  // waits for a write in flight
    closed_ = true;
    boost::system::error_code ignored;
    output_.close(ignored);
    input_.cancel(ignored);
    if (!ec) write_turn_.try_send(boost::system::error_code{});
}

}  // namespace quorvex::mcp
