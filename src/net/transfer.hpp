#pragma once
// One request in flight: its easy handle, what libcurl has delivered so far and
// the wake-up of the coroutine waiting for more.
//
// libcurl's callbacks run on the client's serial executor; the awaiting coroutine
// runs on its own executor. They meet under `mutex_`, each holding it for one short step.

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "async/wakeup.hpp"
#include "net/curl_handles.hpp"
#include "net/http_client.hpp"

namespace quorvex::net {

// The failure of a body past `bound` bytes.
Error body_too_large(std::size_t bound);

struct TransferOptions {
    bool follow_redirects = true;
    bool no_proxy = false;
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_dir;
    std::optional<std::chrono::seconds> stall_limit;
};

struct ResponseStream::Transfer : std::enable_shared_from_this<ResponseStream::Transfer> {
    // What the awaiting side sees of the transfer at one moment.
    struct Snapshot {
        bool head_done = false;
        unsigned status = 0;
        std::vector<Header> headers;
        std::string body;            // taken out of the buffer
        bool finished = false;       // no more body will come
        std::optional<Error> error;  // why it finished early
        bool resume = false;         // the transfer was paused on a full buffer: unpause it
    };

    explicit Transfer(const TransferOptions& options);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sets the easy handle up for `request`; fails on what libcurl refuses.
    Result<void> prepare(Request request, const TransferOptions& options);

    CURL* easy() const { return easy_.get(); }

    // Serial executor side, called by the client once libcurl reports the end.
    void finish(CURLcode code);
    // Serial executor side: the client dropped the transfer before its end.
    void mark_abandoned();

    // Awaiting side: the head once it is there, then the body as it comes.
    // `take_body` moves the buffered body out.
    Snapshot look(bool take_body);
    // The same, taking the body, only once the transfer has finished.
    std::optional<Snapshot> look_if_finished();
    // The reader wants the whole body at once: never pause for it. True when
    // the transfer was paused and so must be resumed.
    bool stop_pausing();

    // Raised at every change the awaiting side may want to see: by the client at
    // the end of its step, or at once when the client is gone.
    Wakeup& changed() { return changed_; }

    // The client that runs the transfer; set before it starts. Weak, since the
    // client holds its running transfers: a client let go abandons them.
    std::weak_ptr<HttpClient::Impl> owner;

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    // Called by libcurl before each request it sends on a connection.
    static int on_request_start(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port);
    void ring();
    // The libcurl message for `code`, unless it would show part of the URL.
    std::string describe(CURLcode code) const;
    // Under `mutex_`: whether `more` bytes of body on top of those received
    // would pass the bound; when they would, the transfer is marked too large
    // and drops what it holds.
    bool over_bound(std::size_t more);

    EasyHandle easy_;
    SlistHandle header_list_;
    std::string request_body_;
    std::string url_;
    std::string url_tail_;  // the URL from its path on: the part a secret rides in
    bool follow_redirects_ = true;
    std::optional<std::size_t> max_body_bytes_;
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
    Wakeup changed_;

    std::mutex mutex_;
    std::vector<Header> collecting_;  // the header block being received (serial executor only)
    // Serial executor only: a request has gone out, any byte of answer to it has
    // come, and a resend with none was stopped.
    bool request_sent_ = false;
    bool answer_begun_ = false;
    bool resend_stopped_ = false;
    bool head_done_ = false;
    unsigned status_ = 0;
    std::vector<Header> headers_;
    std::string buffer_;
    std::size_t body_bytes_ = 0;  // received so far, including what the reader took
    bool too_large_ = false;
    bool paused_ = false;
    bool never_pause_ = false;
    bool finished_ = false;
    std::optional<Error> error_;
};

}  // namespace quorvex::net
