/*
 * The HTTP client's public side: request builders, header lookup, and coroutines that start a
 * transfer on the client's shared implementation and then repeatedly take a snapshot of it,
 * waiting on its change counter between looks. open() waits until the answer's head is done and
 * hands the transfer to a ResponseStream; send() drains that stream through read_all(). The stream
 * holds the transfer by shared pointer and reaches the client only through the transfer's weak
 * owner, abandoning it on destruction, move-assignment, a cancelled wait or an oversized body.
 */
#include "net/http_client.hpp"

#include <boost/asio/post.hpp>

#include "net/client_impl.hpp"
#include "text/unicode.hpp"

namespace quorvex::net {

namespace {

using Transfer = ResponseStream::Transfer;

// Returned when a wait is cut short, when a stream has no transfer, or when a transfer finished
// without recording an error.
Error cancelled_error() { return Error("HTTP request cancelled").with_kind(HttpErrorKind::cancelled); }

// Abandons the transfer when the coroutine that owns it leaves early.
class AbandonGuard {
public:
    AbandonGuard(std::shared_ptr<HttpClient::Impl> impl, std::shared_ptr<Transfer> transfer)
        : impl_(std::move(impl)), transfer_(std::move(transfer)) {}
    ~AbandonGuard() {
        // impl_ is empty only after release(), so a guard released once open() has handed the
        // transfer to a stream leaves it running.
        if (impl_) impl_->abandon(std::move(transfer_));
    }
    AbandonGuard(const AbandonGuard&) = delete;
    AbandonGuard& operator=(const AbandonGuard&) = delete;
    void release() { impl_.reset(); }

private:
    std::shared_ptr<HttpClient::Impl> impl_;
    std::shared_ptr<Transfer> transfer_;
};

}  // namespace

Request Request::get(std::string url) { return Request{Method::get, std::move(url), {}, {}, {}}; }

Request Request::post(std::string url, std::string body) {
    return Request{Method::post, std::move(url), {}, std::move(body), {}};
}

Request Request::post_json(std::string url, std::string json) {
    return Request{Method::post, std::move(url), {{"Content-Type", "application/json"}}, std::move(json), {}};
}

Request Request::delete_(std::string url) { return Request{Method::delete_, std::move(url), {}, {}, {}}; }

// Both names are lowercased before comparing, so "Content-Type" matches "content-type"; the
// returned view points into the vector and lives only as long as it does.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& header : headers)
        if (unicode::ascii_lowercase(header.name) == unicode::ascii_lowercase(name))
            return std::string_view(header.value);
    return std::nullopt;
}

std::shared_ptr<HttpClient> HttpClient::create(boost::asio::any_io_executor executor, HttpClientSettings settings,
                                               const Workers& workers) {
    // libcurl is loaded on a worker now, so that its first request does not pay
    // for the load inside its own deadline, and the caller does not wait for it.
    boost::asio::post(executor, [] { (void)curl_library(); });
    return std::shared_ptr<HttpClient>(new HttpClient(std::make_shared<Impl>(std::move(executor), settings, workers)));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

boost::asio::awaitable<Result<ResponseStream>> HttpClient::open(Request request) {
    auto impl = impl_;
    auto transfer = std::make_shared<Transfer>(impl->transfer_options());
    // Setup runs before the owner is set or the client starts the transfer, so a failed request
    // leaves nothing registered with the client.
    if (auto prepared = transfer->prepare(std::move(request), impl->transfer_options()); !prepared)
        co_return std::move(prepared).error();
    transfer->owner = impl;
    impl->start(transfer);
    // Made after start(), so every early exit of this coroutine, including its destruction while
    // suspended, abandons the started transfer.
    AbandonGuard guard{impl, transfer};
    for (;;) {
        // Read before the transfer, so a change after the look still ends the wait below.
        const auto generation = transfer->changed().generation();
        auto seen = transfer->look(false);
        if (seen.head_done) {
            guard.release();
            co_return ResponseStream(transfer, seen.status, std::move(seen.headers));
        }
        if (seen.finished) co_return seen.error ? std::move(*seen.error) : cancelled_error();
        // False means the wait itself was cancelled rather than woken by a change.
        const bool woken = co_await transfer->changed().wait_past(generation);
        if (!woken) co_return cancelled_error();
    }
}

boost::asio::awaitable<Result<Response>> HttpClient::send(Request request) {
    auto impl = impl_;  // the client lives until the whole body is in
    auto opened = co_await open(std::move(request));
    if (!opened) co_return std::move(opened).error();
    auto body = co_await opened->read_all();
    if (!body) co_return std::move(body).error();
    co_return Response{opened->status(), opened->headers(), std::move(*body)};
}

ResponseStream::ResponseStream(std::shared_ptr<Transfer> transfer, unsigned status, std::vector<Header> headers)
    : transfer_(std::move(transfer)), status_(status), headers_(std::move(headers)) {}

ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;

ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
    if (this != &other) {
        // The transfer this stream held is abandoned first, so it does not keep running with no
        // stream left to read it.
        abandon();
        transfer_ = std::move(other.transfer_);
        status_ = other.status_;
        headers_ = std::move(other.headers_);
    }
    return *this;
}

ResponseStream::~ResponseStream() { abandon(); }

void ResponseStream::abandon() {
    if (!transfer_) return;
    // When the client is already gone nothing is done here.
    if (auto owner = transfer_->owner.lock()) owner->abandon(transfer_);
}

boost::asio::awaitable<Result<std::string>> ResponseStream::read_some() {
    auto transfer = transfer_;
    if (!transfer) co_return cancelled_error();
    for (;;) {
        const auto generation = transfer->changed().generation();
        auto seen = transfer->look(true);
        // resume is set when the buffer just taken had made libcurl pause; the client is asked to
        // unpause it.
        if (seen.resume)
            if (auto owner = transfer->owner.lock()) owner->resume(transfer);
        if (!seen.body.empty()) co_return std::move(seen.body);
        // look() reports finished only once the buffer is empty, so the last bytes are returned
        // before the end or the error.
        if (seen.finished) {
            if (seen.error) co_return std::move(*seen.error);
            co_return std::string{};
        }
        const bool woken = co_await transfer->changed().wait_past(generation);
        if (!woken) {
            abandon();
            co_return cancelled_error();
        }
    }
}

std::optional<ResponseStream::Ended> ResponseStream::rest_if_ended() {
    // A moved-from stream reads as ended, with the cancelled error.
    if (!transfer_) return Ended{{}, cancelled_error()};
    auto seen = transfer_->look_if_finished();
    if (!seen) return std::nullopt;
    return Ended{std::move(seen->body), std::move(seen->error)};
}

boost::asio::awaitable<Result<std::string>> ResponseStream::read_all(std::optional<std::size_t> max_bytes) {
    // Pausing would only make libcurl copy what it holds back. A bounded read keeps
    // it, so that no more than the pause threshold is ever held past the bound.
    if (!max_bytes && transfer_ && transfer_->stop_pausing())
        if (auto owner = transfer_->owner.lock()) owner->resume(transfer_);
    std::string all;
    for (;;) {
        auto piece = co_await read_some();
        if (!piece) co_return std::move(piece).error();
        if (piece->empty()) co_return all;
        // Compared against the room left instead of the sum, which cannot overflow: with a bound
        // of 100, 90 bytes held and a piece of 20, 20 exceeds the 10 left and the read fails.
        if (max_bytes && piece->size() > *max_bytes - all.size()) {
            abandon();
            co_return body_too_large(*max_bytes);
        }
        all += *piece;
    }
}

}  // namespace quorvex::net
