#include "http/hangup_watch.hpp"

#include <cstddef>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>

namespace quorvex::http {
namespace asio = boost::asio;

namespace {

// Input kept while a request is answered: room for a pipelined head of usual
// size. Past it the watch stops, and only this client's own hang-up goes
// unnoticed; reading on would let a client fill the hub's memory.
constexpr std::size_t WATCHED_INPUT_LIMIT = 16 * 1024;
constexpr std::size_t WATCH_READ_SIZE = 4096;

}  // namespace

struct HangupWatch::State {
    TupleStream& stream;
    boost::beast::flat_buffer& buffer;
    std::shared_ptr<Hangup> hangup;
    bool stopped = false;
    bool waiting = false;  // a readiness wait is pending on the socket
};

namespace {

// Takes in what has arrived, then waits for more: all on the connection's executor.
void look(const std::shared_ptr<HangupWatch::State>& state) {
    auto& socket = state->stream.socket();
    for (;;) {
        if (state->buffer.size() >= WATCHED_INPUT_LIMIT) return;
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(state->buffer.prepare(WATCH_READ_SIZE), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec) {  // the end of the stream, a reset: the client is gone
            state->hangup->hang_up();
            return;
        }
        state->buffer.commit(n);
    }
    state->waiting = true;
    socket.async_wait(asio::socket_base::wait_read, [state](const boost::system::error_code& ec) {
        state->waiting = false;
        if (state->stopped) return;
        if (ec) {
            // Not cancelled by stop(): the stream was closed under the request.
            state->hangup->hang_up();
            return;
        }
        look(state);
    });
}

}  // namespace

HangupWatch::HangupWatch(TupleStream& stream, boost::beast::flat_buffer& buffer, std::shared_ptr<Hangup> hangup)
    : state_(std::make_shared<State>(State{stream, buffer, std::move(hangup)})) {
    look(state_);
}

void HangupWatch::stop() {
    if (!state_ || state_->stopped) return;
    state_->stopped = true;
    if (state_->waiting) {
        boost::system::error_code ignored;
        state_->stream.socket().cancel(ignored);
    }
}

}  // namespace quorvex::http
