#pragma once
// The engine behind HttpClient: one libcurl multi handle, driven from Asio.
// libcurl's socket callbacks become waits on Asio descriptors and its timer
// callback one steady_timer. Everything that touches the multi handle runs on
// one strand, since the io_context runs on several threads.

#include <memory>
#include <unordered_map>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include "net/curl_handles.hpp"
#include "net/http_client.hpp"
#include "net/transfer.hpp"

namespace quorvex::net {

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    using Transfer = ResponseStream::Transfer;

    Impl(boost::asio::any_io_executor executor, HttpClientSettings settings);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Callable from any thread: each posts its step to the strand.
    void start(std::shared_ptr<Transfer> transfer);
    void abandon(std::shared_ptr<Transfer> transfer);
    void resume(std::shared_ptr<Transfer> transfer);

    const boost::asio::any_io_executor& executor() const { return executor_; }
    const HttpClientSettings& settings() const { return settings_; }
    const TransferOptions& transfer_options() const { return transfer_options_; }

private:
    // One socket libcurl asked us to watch.
    struct SocketWatch {
        SocketWatch(const boost::asio::strand<boost::asio::any_io_executor>& strand, curl_socket_t s)
            : fd(s), descriptor(strand) {}
        curl_socket_t fd;
        boost::asio::posix::stream_descriptor descriptor;
        int wanted = 0;  // CURL_POLL_IN / _OUT / _INOUT
        bool active = true;
        bool reading = false;
        bool writing = false;
        int spins = 0;
    };

    static int on_socket(CURL* easy, curl_socket_t s, int what, void* self, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);

    // Strand only. The multi handle is made for the first transfer, so that a
    // client that sends nothing never loads libcurl.
    void open_multi();
    void arm(const std::shared_ptr<SocketWatch>& watch);
    void on_ready(const std::shared_ptr<SocketWatch>& watch, int direction);
    void forget(curl_socket_t s);
    void socket_action(curl_socket_t s, int events);
    void collect_finished();

    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    const HttpClientSettings settings_;
    TransferOptions transfer_options_;
    boost::asio::steady_timer timer_;
    std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
    MultiHandle multi_;
};

}  // namespace quorvex::net
