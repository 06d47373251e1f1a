#pragma once
// The engine behind HttpClient: one libcurl multi handle, driven from Asio.
// libcurl's socket callbacks become waits on Asio descriptors and its timer
// callback one steady_timer. Everything that touches the multi handle runs on
// one serial executor (see async/workers.hpp), since its callers may run on several
// threads.

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "net/curl_handles.hpp"
#include "net/http_client.hpp"
#include "net/transfer.hpp"

namespace quorvex::net {

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    using Transfer = ResponseStream::Transfer;

    Impl(boost::asio::any_io_executor executor, HttpClientSettings settings, const Workers& workers);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Callable from any thread: each runs its step on the serial executor, at once when
    // the calling thread may enter it.
    void start(std::shared_ptr<Transfer> transfer);
    void abandon(std::shared_ptr<Transfer> transfer);
    void resume(std::shared_ptr<Transfer> transfer);

    // Serial executor only: `transfer` changed; its waiters are woken once the step is done.
    void note_changed(std::shared_ptr<Transfer> transfer) { changed_.push_back(std::move(transfer)); }

    const boost::asio::any_io_executor& executor() const { return executor_; }
    const TransferOptions& transfer_options() const { return transfer_options_; }

private:
    // One socket libcurl asked us to watch.
    struct SocketWatch {
        SocketWatch(const boost::asio::any_io_executor& serial, curl_socket_t s) : fd(s), descriptor(serial) {}
        curl_socket_t fd;
        boost::asio::posix::stream_descriptor descriptor;
        int wanted = 0;  // CURL_POLL_IN / _OUT / _INOUT
        bool active = true;
        bool reading = false;
        bool writing = false;
        int spins = 0;
    };

    static int on_socket(CURL* easy, curl_socket_t s, int what, void* self, void* socket_data);
    // libcurl closes a socket: takes it off the reactor first.
    static int on_close(void* self, curl_socket_t s);
    // libcurl has made a socket, not yet connected.
    static int on_new_socket(void* self, curl_socket_t s, curlsocktype purpose);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);

    // Serial executor only. The multi handle is made for the first transfer, so that a
    // client that sends nothing never loads libcurl.
    void open_multi();
    void arm(const std::shared_ptr<SocketWatch>& watch);
    void on_ready(const std::shared_ptr<SocketWatch>& watch, int direction);
    void forget(curl_socket_t s);
    void socket_action(curl_socket_t s, int events);
    void arm_timer(std::chrono::steady_clock::time_point deadline);
    void collect_finished();
    // Ends every step: runs what libcurl wants done at once, then wakes the
    // waiters of the transfers that changed, until neither is left.
    void settle();

    boost::asio::any_io_executor executor_;
    boost::asio::any_io_executor serial_;  // a worker's own executor, or a strand
    const HttpClientSettings settings_;
    TransferOptions transfer_options_;
    boost::asio::steady_timer timer_;
    std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
    std::vector<std::shared_ptr<Transfer>> changed_;
    bool due_now_ = false;                                               // libcurl asked for a time-out of 0
    std::optional<std::chrono::steady_clock::time_point> timer_wanted_;  // libcurl's latest time-out
    std::optional<std::chrono::steady_clock::time_point> timer_armed_;   // when timer_ ends
    bool settling_ = false;  // a settle() further up the stack goes on with the work
    // Sockets found still ready when armed, acted on by settle() without a turn of the reactor.
    struct ReadyNow {
        std::shared_ptr<SocketWatch> watch;
        bool SocketWatch::*pending;
        int direction;
    };
    std::vector<ReadyNow> ready_now_;
    int ready_rounds_left_ = 0;  // left to this step; settle() sets it again
    MultiHandle multi_;
};

}  // namespace quorvex::net
