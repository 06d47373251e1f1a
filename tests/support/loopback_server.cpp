#include "support/loopback_server.hpp"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "text/unicode.hpp"

namespace quorvex::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (unicode::ascii_lowercase(key) == unicode::ascii_lowercase(name)) return value;
    return std::nullopt;
}

struct LoopbackServer::State : std::enable_shared_from_this<LoopbackServer::State> {
    State(asio::any_io_executor ex, Handler h) : executor(ex), acceptor(asio::make_strand(ex)), handler(std::move(h)) {}

    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    Handler handler;

    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    std::size_t accepted = 0;
    std::size_t closed = 0;
    bool stopped = false;
    // Weak pointers: serve() owns each socket, and one that has already been served expires here
    // instead of being kept open.
    std::vector<std::weak_ptr<tcp::socket>> sockets;

    asio::awaitable<void> accept_loop() {
        // Keeps State alive while the loop waits in async_accept, even after the LoopbackServer
        // object is gone.
        auto self = shared_from_this();
        for (;;) {
            boost::system::error_code ec;
            auto socket = std::make_shared<tcp::socket>(asio::make_strand(executor));
            co_await acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
            // Closing the acceptor in stop() completes the pending accept with an error, which
            // ends the loop.
            if (ec) co_return;
            std::size_t id;
            {
                std::scoped_lock lock{mutex};
                // A connection accepted after stop() is neither counted nor served; returning
                // drops the only pointer to its socket.
                if (stopped) co_return;
                id = ++accepted;
                sockets.push_back(socket);
            }
            // Each connection runs on its own strand, so on a multithreaded context the handler
            // can run for several connections at once.
            asio::co_spawn(socket->get_executor(), serve(self, socket, id), asio::detached);
        }
    }

    static asio::awaitable<void> serve(std::shared_ptr<State> self, std::shared_ptr<tcp::socket> socket,
                                       std::size_t id) {
        // Whatever way serve_requests returns, the socket is shut down, closed and counted here.
        co_await self->serve_requests(*socket, id);
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        std::scoped_lock lock{self->mutex};
        ++self->closed;
    }

    // Returns when the connection is to be closed.
    asio::awaitable<void> serve_requests(tcp::socket& socket, std::size_t id) {
        boost::beast::flat_buffer buffer;
        for (;;) {
            boost::system::error_code ec;
            http::request<http::string_body> request;
            // The buffer lives across requests, so bytes of a pipelined next request read along
            // with this one are kept for the next read.
            co_await http::async_read(socket, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;

            ReceivedRequest received;
            received.method = std::string(request.method_string());
            received.target = std::string(request.target());
            for (const auto& field : request) received.headers.emplace_back(field.name_string(), field.value());
            received.body = request.body();
            received.connection = id;
            {
                std::scoped_lock lock{mutex};
                // Recorded before the handler runs, so a request whose reply is later dropped
                // still shows in requests().
                requests.push_back(received);
            }
            const ScriptedReply reply = handler(received);

            // If the client closes or sends anything during the delay, the connection closes
            // without a reply.
            if (reply.delay.count() > 0 && !co_await pause(socket, reply.delay)) co_return;
            if (reply.drop) co_return;

            // The reason phrase follows the status, as 429 gives "HTTP/1.1 429 Too Many Requests".
            std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                           std::string_view(http::obsolete_reason(http::int_to_status(reply.status))));
            for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
            // Without chunks the body goes with a Content-Length; with chunks the body field is
            // not sent at all.
            if (reply.chunks.empty())
                head += fmt::format("Content-Length: {}\r\n", reply.body.size());
            else
                head += "Transfer-Encoding: chunked\r\n";
            if (reply.close) head += "Connection: close\r\n";
            head += "\r\n";
            if (reply.chunks.empty()) head += reply.body;
            co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;

            if (!reply.chunks.empty()) {
                for (const auto& [wait, text] : reply.chunks) {
                    if (wait.count() > 0 && !co_await pause(socket, wait)) co_return;
                    if (text.empty()) continue;  // an empty chunk would end the body
                    // A chunk is its size in hex, then the text: "hello" becomes "5\r\nhello\r\n".
                    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", text.size(), text);
                    co_await asio::async_write(socket, asio::buffer(chunk),
                                               asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) co_return;
                }
                // Closing before the terminating zero-size chunk leaves the client with a body
                // that never ends properly.
                if (reply.drop_mid_stream) co_return;
                co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
            }
            // Without close the loop reads the next request on the same connection.
            if (reply.close) co_return;
        }
    }

    // Waits, unless the client closes (or sends anything) first; false then.
    static asio::awaitable<bool> pause(tcp::socket& socket, std::chrono::milliseconds how_long) {
        asio::steady_timer timer{socket.get_executor(), how_long};
        boost::system::error_code timer_ec, read_ec;
        char byte;
        // Whichever operation finishes first cancels the other; index 0 is the timer. With both
        // errors redirected, a read that ends in EOF or a received byte still wins, and that byte
        // is discarded.
        auto outcome = co_await (
            timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)) ||
            socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, read_ec)));
        co_return outcome.index() == 0;
    }
};

LoopbackServer::LoopbackServer(asio::any_io_executor executor, Handler handler)
    : state_(std::make_shared<State>(executor, std::move(handler))) {
    // Port 0 lets the system choose a free port; port() reads it back from the bound acceptor.
    const tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 0};
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    asio::co_spawn(state_->acceptor.get_executor(), state_->accept_loop(), asio::detached);
}

LoopbackServer::~LoopbackServer() { stop(); }

std::uint16_t LoopbackServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string LoopbackServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::scoped_lock lock{state_->mutex};
    return state_->requests;
}

std::size_t LoopbackServer::connections_accepted() const {
    std::scoped_lock lock{state_->mutex};
    return state_->accepted;
}

std::size_t LoopbackServer::connections_closed() const {
    std::scoped_lock lock{state_->mutex};
    return state_->closed;
}

void LoopbackServer::stop() {
    std::vector<std::weak_ptr<tcp::socket>> sockets;
    {
        std::scoped_lock lock{state_->mutex};
        // The flag and the swapped-out socket list make a second call a no-op and make the accept
        // loop discard later connections.
        if (state_->stopped) return;
        state_->stopped = true;
        sockets.swap(state_->sockets);
    }
    // Acceptor and sockets are closed on their own strands instead of from this thread, and stop()
    // does not wait for it; the captured pointer keeps State alive until the task runs.
    asio::post(state_->acceptor.get_executor(), [state = state_] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
    });
    for (auto& weak : sockets)
        if (auto socket = weak.lock())
            asio::post(socket->get_executor(), [socket] {
                boost::system::error_code ignored;
                // Closing aborts the pending read or wait in serve_requests, so serve() finishes
                // and counts the connection closed.
                socket->close(ignored);
            });
}

}  // namespace quorvex::testing
