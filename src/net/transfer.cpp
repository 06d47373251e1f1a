#include "net/transfer.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "net/client_impl.hpp"
#include "text/unsigned_decimal.hpp"

namespace quorvex::net {

namespace {

// A consumer that falls this far behind pauses the transfer until it reads.
constexpr std::size_t PAUSE_THRESHOLD = 1 << 20;
constexpr long CONNECT_TIMEOUT_MS = 10'000;
constexpr long MAX_REDIRECTS = 10;

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The body's size as its Content-Length header gives it, when it gives one that reads.
std::optional<std::size_t> declared_length(const std::vector<Header>& headers) {
    const auto text = find_header(headers, "content-length");
    if (!text) return std::nullopt;
    // The header's grammar is digits alone, without the sign the common reader lets through.
    if (text->starts_with('+')) return std::nullopt;
    const auto length = parse_u64(*text);
    if (!length) return std::nullopt;
    return *length;
}

// The URL from the first '/' after the authority on ("" when it has none).
std::string url_tail(std::string_view url) {
    const auto scheme_end = url.find("://");
    const auto authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto slash = url.find_first_of("/?#", authority);
    return slash == std::string_view::npos ? std::string{} : std::string(url.substr(slash));
}

}  // namespace

Error body_too_large(std::size_t bound) {
    return Error(fmt::format("the answer is larger than {} bytes", bound))
        .wrap("error reading HTTP response body")
        .with_kind(HttpErrorKind::too_large);
}

ResponseStream::Transfer::Transfer(const TransferOptions& options) : follow_redirects_(options.follow_redirects) {}

Result<void> ResponseStream::Transfer::prepare(Request request, const TransferOptions& options) {
    auto fail = [](Error cause) {
        return std::move(cause).wrap("error preparing HTTP request").with_kind(HttpErrorKind::invalid_request);
    };
    const auto& library = curl_library();
    if (!library) return fail(library.error());
    easy_.reset((*library)->easy_init());
    if (!easy_) return fail(Error("libcurl could not create a transfer"));
    CURL* e = easy_.get();
    url_ = std::move(request.url);
    url_tail_ = url_tail(url_);
    request_body_ = std::move(request.body);

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl().easy_setopt(e, option, value);
    };
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_NOSIGNAL, 1L);
    // A name look-up still running when the transfer is removed is left to finish on its
    // own thread instead of being waited for, which would hold the process's end (or a
    // worker) as long as the resolver does. A library too old for the option just waits.
    (void)curl().easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_VERBOSE, 0L);  // verbose output would show the URL, and with it any secret
    set(CURLOPT_ERRORBUFFER, error_buffer_.data());
    set(CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (options.follow_redirects) {
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    }
    if (options.no_proxy) set(CURLOPT_PROXY, "");
    if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());
    if (options.ca_dir) set(CURLOPT_CAPATH, options.ca_dir->c_str());
    if (options.stall_limit && !request.may_stay_silent) {
        // Under one byte a second, either way, for the whole limit: nothing moves.
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, std::max<long>(1, options.stall_limit->count()));
    }
    if (!request.may_resend) {
        // The callback tells libcurl's own resend apart from the first send. A library
        // too old for it gets no kept connection instead: libcurl resends only on those.
        const bool watched = curl().easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_request_start) == CURLE_OK &&
                             curl().easy_setopt(e, CURLOPT_PREREQDATA, static_cast<void*>(this)) == CURLE_OK;
        if (!watched) set(CURLOPT_FRESH_CONNECT, 1L);
    }
    max_body_bytes_ = request.max_body_bytes;
    if (request.timeout) set(CURLOPT_TIMEOUT_MS, std::max<long>(1, request.timeout->count()));

    const bool has_body = request.method == Method::post || !request_body_.empty();
    switch (request.method) {
        case Method::get: set(CURLOPT_HTTPGET, 1L); break;
        case Method::post: set(CURLOPT_POST, 1L); break;
        case Method::delete_: set(CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (has_body) {
        if (request.method != Method::post) set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
        set(CURLOPT_POSTFIELDS, request_body_.c_str());
    }

    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        curl_slist* grown = curl().slist_append(list, line.c_str());
        if (!grown) return false;
        list = grown;
        return true;
    };
    bool added = true;
    // No "Expect: 100-continue" round trip before a body.
    if (has_body) added = add("Expect:");
    for (const auto& header : request.headers) {
        if (header.name.empty() || header.name.find_first_of(":\r\n") != std::string::npos ||
            header.value.find_first_of("\r\n") != std::string::npos)
            return fail(Error(fmt::format("header name or value not allowed: {}", header.name)));
        if (added) added = add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    header_list_.reset(list);
    if (!added) return fail(Error("out of memory"));
    if (header_list_) set(CURLOPT_HTTPHEADER, header_list_.get());
    if (rc != CURLE_OK) return fail(Error(curl().easy_strerror(rc)));
    return ok();
}

std::size_t ResponseStream::Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    self->answer_begun_ = true;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    bool ready = false;
    {
        std::scoped_lock lock{self->mutex_};
        if (self->head_done_) return n;  // trailers
        if (line.empty()) {
            long code = 0;
            curl().easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            const bool interim = code >= 100 && code < 200;
            const bool followed = self->follow_redirects_ && code >= 300 && code < 400 &&
                                  find_header(self->collecting_, "location").has_value();
            if (interim || followed) {
                self->collecting_.clear();
                return n;
            }
            // A body announced past the bound is refused before any of it is read.
            const auto length = declared_length(self->collecting_);
            if (length && self->over_bound(*length)) return 0;
            self->head_done_ = true;
            self->status_ = static_cast<unsigned>(code);
            self->headers_ = std::move(self->collecting_);
            self->collecting_.clear();
            ready = true;
        } else if (line.starts_with("HTTP/")) {
            self->collecting_.clear();
        } else if ((line.front() == ' ' || line.front() == '\t') && !self->collecting_.empty()) {
            auto& last = self->collecting_.back().value;
            last += ' ';
            last += trim_ows(line);
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            self->collecting_.push_back(
                {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
        }
    }
    if (ready) self->ring();
    return n;
}

std::size_t ResponseStream::Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    self->answer_begun_ = true;
    {
        std::scoped_lock lock{self->mutex_};
        if (!self->never_pause_ && self->buffer_.size() >= PAUSE_THRESHOLD) {
            self->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (self->over_bound(n)) return 0;  // ends the transfer
        self->body_bytes_ += n;
        if (!self->head_done_) {
            long code = 0;
            curl().easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            self->head_done_ = true;
            self->status_ = static_cast<unsigned>(code);
            self->headers_ = std::move(self->collecting_);
        }
        self->buffer_.append(data, n);
    }
    self->ring();
    return n;
}

int ResponseStream::Transfer::on_request_start(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // A request after an answer began is one the answer asked for (a redirect). One
    // after none is libcurl resending on a fresh connection what a reused one lost.
    if (self->request_sent_ && !self->answer_begun_) {
        self->resend_stopped_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    self->request_sent_ = true;
    self->answer_begun_ = false;
    return CURL_PREREQFUNC_OK;
}

bool ResponseStream::Transfer::over_bound(std::size_t more) {
    if (!max_body_bytes_ || more <= *max_body_bytes_ - body_bytes_) return false;  // never past it so far
    too_large_ = true;
    std::string{}.swap(buffer_);  // what came is of no use without the rest
    return true;
}

void ResponseStream::Transfer::ring() {
    // Inside libcurl's callbacks nobody may be resumed: the client rings once its step is done.
    if (auto client = owner.lock())
        client->note_changed(shared_from_this());
    else
        changed_.raise();
}

std::string ResponseStream::Transfer::describe(CURLcode code) const {
    std::string detail(error_buffer_.data());
    const bool shows_url = (!url_tail_.empty() && url_tail_ != "/" && detail.find(url_tail_) != std::string::npos) ||
                           detail.find(url_) != std::string::npos;
    if (detail.empty() || shows_url) detail = curl().easy_strerror(code);
    while (!detail.empty() && (detail.back() == ' ' || detail.back() == '\n')) detail.pop_back();
    return detail;
}

void ResponseStream::Transfer::finish(CURLcode code) {
    {
        std::scoped_lock lock{mutex_};
        if (finished_) return;
        finished_ = true;
        if (too_large_) {
            error_ = body_too_large(*max_body_bytes_);
        } else if (resend_stopped_) {
            error_ = Error("the connection closed before any answer came, and the request was not sent again, "
                           "since it may have taken effect")
                         .wrap("error sending HTTP request")
                         .with_kind(HttpErrorKind::no_response);
        } else if (code != CURLE_OK) {
            error_ =
                head_done_
                    ? Error(describe(code))
                          .wrap("error reading HTTP response body")
                          .with_kind(HttpErrorKind::body_interrupted)
                    : Error(describe(code)).wrap("error sending HTTP request").with_kind(HttpErrorKind::no_response);
        } else if (!head_done_) {
            long status = 0;
            curl().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
            head_done_ = true;
            status_ = static_cast<unsigned>(status);
            headers_ = std::move(collecting_);
        }
    }
    ring();
}

void ResponseStream::Transfer::mark_abandoned() {
    {
        std::scoped_lock lock{mutex_};
        if (finished_) return;
        finished_ = true;
        error_ = Error("HTTP request abandoned").with_kind(HttpErrorKind::cancelled);
    }
    ring();
}

bool ResponseStream::Transfer::stop_pausing() {
    std::scoped_lock lock{mutex_};
    never_pause_ = true;
    return std::exchange(paused_, false);
}

std::optional<ResponseStream::Transfer::Snapshot> ResponseStream::Transfer::look_if_finished() {
    {
        std::scoped_lock lock{mutex_};
        if (!finished_) return std::nullopt;
    }
    // Once finished, nothing changes any more but what the reader takes.
    return look(true);
}

ResponseStream::Transfer::Snapshot ResponseStream::Transfer::look(bool take_body) {
    Snapshot out;
    std::scoped_lock lock{mutex_};
    out.head_done = head_done_;
    out.status = status_;
    if (!take_body) {
        if (head_done_) out.headers = headers_;
    } else if (!buffer_.empty()) {
        out.body = std::move(buffer_);
        buffer_.clear();
        out.resume = paused_;
        paused_ = false;
    }
    out.finished = finished_ && buffer_.empty();
    if (out.finished) out.error = error_;
    return out;
}

}  // namespace quorvex::net
