#include "mcp/stdio_transport.hpp"

#include <cerrno>
#include <cstring>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "async/async_io.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;
namespace {

constexpr std::string_view OVERSIZED_MARKER = "\x01";

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string line_of(const Json& message) {
    std::string line = dump(message);
    line.push_back('\n');
    return line;
}

}  // namespace

StdioTransport::StdioTransport(asio::any_io_executor executor, int input_fd, int output_fd, std::size_t output_bound)
    : in_stream_(input_fd, platform::OwnStream::Direction::in),
      out_stream_(output_fd, platform::OwnStream::Direction::out),
      input_(executor),
      output_(executor),
      output_bound_(output_bound) {
    // A stream that is never waited for (a regular file, or none at all) is not
    // handed to the reactor; without a descriptor, reads and writes fail with EBADF.
    boost::system::error_code ignored;
    if (in_stream_.watch_fd() >= 0) input_.assign(in_stream_.watch_fd(), ignored);
    if (out_stream_.watch_fd() >= 0) output_.assign(out_stream_.watch_fd(), ignored);
    input_pollable_ = input_.is_open();
}

StdioTransport::~StdioTransport() {
    input_.release();
    output_.release();
}

asio::awaitable<Result<void>> StdioTransport::fill() {
    // A read that left room in the buffer most likely emptied the pipe: wait first
    // rather than spend a read on being told so.
    bool wait = input_drained_ && input_pollable_;
    for (;;) {
        boost::system::error_code ec;
        if (wait) {
            auto [wait_ec] = co_await input_.async_wait(asio::posix::descriptor_base::wait_read, tuple_awaitable);
            // A regular file cannot be waited for; it is always ready.
            if (wait_ec == asio::error::operation_not_supported)
                input_pollable_ = false;
            else
                ec = wait_ec;
        }
        auto read = read_now(ec);
        if (!read) co_return std::move(read).error();
        if (*read) co_return ok();
        if (!input_pollable_) co_return read_error(asio::error::would_block);
        wait = true;
    }
}

Result<bool> StdioTransport::read_now(boost::system::error_code ec) {
    if (!ec) {
        const ssize_t n = in_stream_.read(chunk_.data(), chunk_.size());
        if (n > 0) {
            pending_.append(chunk_.data(), static_cast<std::size_t>(n));
            input_drained_ = static_cast<std::size_t>(n) < chunk_.size();
            return true;
        }
        ec = n == 0 ? asio::error::eof : boost::system::error_code(errno, boost::system::system_category());
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        input_drained_ = true;
        return false;
    }
    if (ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        input_ended_ = true;
        return true;
    }
    return read_error(ec);
}

Error StdioTransport::read_error(boost::system::error_code ec) {
    return Error(fmt::format("reading standard input: {}", ec.message()));
}

std::string StdioTransport::take_rest() {
    std::string rest = pending_.substr(pending_begin_);
    pending_.clear();
    pending_begin_ = 0;
    return rest;
}

void StdioTransport::compact(bool& discarding, std::size_t& scanned) {
    pending_.erase(0, pending_begin_);
    pending_begin_ = 0;
    if (pending_.size() > MAX_MESSAGE_BYTES) {
        discarding = true;
        pending_.clear();
    }
    scanned = pending_.size();
    release();  // nothing more is buffered to answer together with
}

std::optional<std::string> StdioTransport::buffered_line(bool& discarding, std::size_t& scanned) {
    const auto end = pending_.find('\n', std::max(scanned, pending_begin_));
    if (end == std::string::npos) {
        scanned = pending_.size();
        return std::nullopt;
    }
    std::string line = pending_.substr(pending_begin_, end - pending_begin_);
    pending_begin_ = end + 1;
    // The answers wait while another whole line is there to be answered with them.
    const auto next_end = pending_.find('\n', pending_begin_);
    scanned = next_end == std::string::npos ? pending_.size() : next_end;
    if (next_end == std::string::npos)
        release();
    else {
        std::scoped_lock lock{mutex_};
        held_ = true;  // until that line has been taken, or release()
    }
    if (std::exchange(discarding, false)) return std::string{OVERSIZED_MARKER};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

asio::awaitable<Result<std::optional<std::string>>> StdioTransport::read_line() {
    bool discarding = false;  // inside a line that outgrew the limit
    std::size_t scanned = 0;  // pending_ holds no line end before this
    for (;;) {
        if (auto line = buffered_line(discarding, scanned)) co_return std::optional<std::string>{std::move(*line)};
        if (input_ended_) {
            std::string rest = take_rest();
            if (rest.empty() || discarding) co_return std::optional<std::string>{};
            co_return std::optional<std::string>{std::move(rest)};
        }
        compact(discarding, scanned);
        auto filled = co_await fill();
        if (!filled) co_return std::move(filled).error();
    }
}

std::optional<Payload> StdioTransport::accept_line(const std::string& line) {
    if (blank(line)) return std::nullopt;
    if (line == OVERSIZED_MARKER) {
        write_line(line_of(error_response(nullptr, RpcError{PARSE_ERROR, "Parse error: the message is too large"})));
        return std::nullopt;
    }
    auto payload = parse_payload(line);
    if (!payload) {
        // Malformed input is answered, never fatal.
        write_line(line_of(std::move(payload).error().answer));
        return std::nullopt;
    }
    if (payload->messages.empty() && payload->invalid_answers.empty()) return std::nullopt;
    return std::move(payload).value();
}

bool StdioTransport::output_full() {
    if (queued_bytes() < output_bound_) return false;
    release();  // what is held for the next read must not wait for a read that waits for it
    return true;
}

asio::awaitable<void> StdioTransport::room_for_answers() {
    if (!output_full()) co_return;
    auto written = co_await drained();
    (void)written;  // a failed output drops what is written to it: reading may go on
}

asio::awaitable<Result<std::optional<Payload>>> StdioTransport::receive() {
    for (;;) {
        co_await room_for_answers();
        auto line = co_await read_line();
        if (!line) co_return std::move(line).error();
        if (!*line) {
            release();  // no line follows to answer together with
            co_return std::optional<Payload>{};
        }
        if (auto payload = accept_line(**line)) co_return std::move(payload);
    }
}

void StdioTransport::write_line(std::string line) {
    {
        std::scoped_lock lock{mutex_};
        if (closed_ || failure_) return;
        if (queued_.empty())
            queued_ = std::move(line);
        else
            queued_ += line;
        if (writing_ || held_) return;
        writing_ = true;
    }
    flush();
}

void StdioTransport::release() {
    {
        std::scoped_lock lock{mutex_};
        held_ = false;
        if (writing_ || queued_.empty()) return;
        writing_ = true;
    }
    flush();
}

std::size_t StdioTransport::queued_bytes() const {
    std::scoped_lock lock{mutex_};
    return queued_.size() + in_write_;
}

void StdioTransport::flush() {
    for (;;) {
        std::string chunk;
        {
            std::scoped_lock lock{mutex_};
            in_write_ = 0;
            if (queued_.empty()) {
                writing_ = false;
                break;
            }
            chunk.swap(queued_);
            in_write_ = chunk.size();
        }
        std::size_t written = 0;
        while (written < chunk.size()) {
            const auto n = out_stream_.write(chunk.data() + written, chunk.size() - written);
            if (n >= 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(std::strerror(errno));
            // The reader is behind: the rest goes first once the output takes more.
            {
                std::scoped_lock lock{mutex_};
                queued_.insert(0, chunk, written);
                in_write_ = 0;
            }
            const auto ready = out_stream_.watch_for_writing() ? asio::posix::descriptor_base::wait_write
                                                               : asio::posix::descriptor_base::wait_read;
            output_.async_wait(ready, [self = shared_from_this()](boost::system::error_code ec) {
                if (ec) return self->fail(ec.message());
                self->flush();
            });
            return;
        }
    }
    drained_.raise();
}

void StdioTransport::fail(std::string reason) {
    {
        std::scoped_lock lock{mutex_};
        if (!failure_) failure_ = std::move(reason);
        queued_.clear();
        in_write_ = 0;
        writing_ = false;
    }
    drained_.raise();  // nothing is written any more: input may be read, and sends complete
}

asio::awaitable<Result<void>> StdioTransport::drained() {
    for (;;) {
        const auto seen = drained_.generation();
        {
            std::scoped_lock lock{mutex_};
            if (failure_) co_return Error(fmt::format("writing standard output: {}", *failure_));
            if (!writing_ && queued_.empty()) co_return ok();
        }
        const bool woke = co_await drained_.wait_past(seen);
        if (!woke) co_return Error("writing standard output: the transport is closed");
    }
}

asio::awaitable<Result<void>> StdioTransport::send(Json message) {
    write_line(line_of(message));  // queued before any wait, so a cancelled send loses nothing
    if (output_full()) {
        auto written = co_await drained();
        co_return written;
    }
    std::optional<std::string> refused;  // why the line was dropped, or failed as it was written
    {
        std::scoped_lock lock{mutex_};
        if (closed_)
            refused = "the transport is closed";
        else if (failure_)
            refused = *failure_;
    }
    if (refused) co_return Error(fmt::format("writing standard output: {}", *refused));
    co_return ok();
}

asio::awaitable<void> StdioTransport::close() {
    release();
    auto written = co_await drained();  // a write in flight finishes first
    (void)written;
    {
        std::scoped_lock lock{mutex_};
        closed_ = true;
    }
    output_.release();
    out_stream_.close();
    boost::system::error_code ignored;
    input_.cancel(ignored);
}

}  // namespace quorvex::mcp
