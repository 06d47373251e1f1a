#pragma once
// The process's HTTP client: libcurl's multi interface driven from Asio, so
// any number of requests run at once without a thread each. Every request is a
// coroutine; cancelling the coroutine that awaits it abandons the transfer.
//
//   auto client = net::HttpClient::create(ctx.get_executor());
//   auto answer = co_await client->send(net::Request::post_json(url, body_text));
//   if (!answer) return std::move(answer).error().wrap("calling the hub");
//
// Errors never contain the request URL (it may carry a secret such as a bot token).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/workers.hpp"
#include "errors/result.hpp"

namespace quorvex::net {

// The kinds carried by the client's errors (Error::kind()).
enum class HttpErrorKind : std::uint32_t {
    // No answer arrived: connecting, TLS, a protocol failure or the time-out
    // before the answer's status and headers.
    no_response = 100,
    // The status and headers arrived, then reading the body failed (connection
    // lost, time-out reached).
    body_interrupted = 101,
    // The request could not be set up (a URL libcurl does not accept, ...).
    invalid_request = 102,
    // The awaiting coroutine was cancelled.
    cancelled = 103,
    // The answer's body was larger than the request allowed; the rest was not read.
    too_large = 104,
};

// A connection that moves no byte either way for this long is taken for dead:
// a peer gone without a word leaves a half-open connection that TCP alone gives
// up on only after many minutes, while a minute is far past any pause of a
// server that still works.
inline constexpr std::chrono::seconds STALL_LIMIT{60};

enum class Method { get, post, delete_ };

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    Method method = Method::get;
    std::string url{};
    std::vector<Header> headers{};
    // Sent as the request body (POST, or DELETE when not empty).
    std::string body{};
    // Bounds the whole exchange, from connecting until the body has been read
    // (for open(): until the caller has read the last chunk). None: unbounded.
    std::optional<std::chrono::milliseconds> timeout{};
    // The answer may rightly stay silent for long (a long poll, an event
    // stream): the client's stall limit does not apply to it.
    bool may_stay_silent = false;
    // The most bytes of body the answer may have; a larger one fails with the
    // kind `too_large`, and what is past the bound is never read. None: unbounded.
    std::optional<std::size_t> max_body_bytes{};
    // libcurl sends a request again on its own when the kept-alive connection it
    // reused closes before any byte of answer. The server may have acted on the
    // first one all the same, so a request that must not take effect twice says
    // false: it then fails with the kind `no_response` instead of going out again.
    bool may_resend = true;

    static Request get(std::string url);
    static Request post(std::string url, std::string body = {});
    // A POST whose body is JSON text, with "Content-Type: application/json".
    static Request post_json(std::string url, std::string json);
    static Request delete_(std::string url);
};

// Looks a header up by name, ASCII case-insensitively; the first one wins.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

struct Response {
    unsigned status = 0;
    std::vector<Header> headers{};  // of the final answer, in arrival order
    std::string body{};

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// Settings of one client instance.
struct HttpClientSettings {
    enum class Proxy {
        from_environment,  // http_proxy, HTTPS_PROXY/https_proxy, ALL_PROXY, NO_PROXY, as libcurl reads them
        none,
    };
    // Idle keep-alive connections kept open for reuse. libcurl caps its
    // connection cache as a whole, so this is per host for a client that talks
    // to one host. 0: libcurl's own default.
    std::size_t max_idle_per_host = 0;
    bool follow_redirects = true;  // at most 10
    Proxy proxy = Proxy::from_environment;
    // Callers awaiting an answer resume on the thread that received it, right
    // after the network step, instead of being handed to their executors: for a
    // client whose callers do little with each piece (the bridge's relay).
    bool resume_on_network_thread = false;
    // A request whose connection moves no byte for this long fails (the kind
    // `no_response` before the answer's head, else `body_interrupted`), unless
    // it may stay silent. Whole seconds: libcurl measures it so. None: never.
    std::optional<std::chrono::seconds> stall_limit = STALL_LIMIT;
};

class ResponseStream;

// Shared by every caller of one process (or of one bridge); thread-safe.
// Requests keep the client alive while they run; once every handle to it is
// gone, streams still open are abandoned.
class HttpClient {
public:
    struct Impl;

    // Reads SSL_CERT_FILE and SSL_CERT_DIR once, here. The client runs on
    // `workers.serial(executor)`.
    static std::shared_ptr<HttpClient> create(boost::asio::any_io_executor executor, HttpClientSettings settings = {},
                                              const Workers& workers = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The whole exchange: status, headers and the complete body. The HTTP
    // status is not judged: a 404 or 500 is an answer like any other.
    boost::asio::awaitable<Result<Response>> send(Request request);

    // Returns as soon as the final answer's status and headers have arrived; the
    // body is then read chunk by chunk through the stream.
    boost::asio::awaitable<Result<ResponseStream>> open(Request request);

private:
    explicit HttpClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The body of one answer, read as it comes. Destroying the stream (or calling
// abandon()) before the end abandons the transfer and closes its connection.
class ResponseStream {
public:
    struct Transfer;

    ResponseStream(ResponseStream&&) noexcept;
    ResponseStream& operator=(ResponseStream&&) noexcept;
    ~ResponseStream();

    unsigned status() const { return status_; }
    const std::vector<Header>& headers() const { return headers_; }
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers_, name); }

    // The next piece of the body as soon as any arrives; an empty text once the
    // body has ended. After the end or an error, every further call repeats it.
    boost::asio::awaitable<Result<std::string>> read_some();

    // The rest of the body. With a bound, a rest longer than it fails with the
    // kind `too_large` and the transfer is abandoned, having read little past it.
    boost::asio::awaitable<Result<std::string>> read_all(std::optional<std::size_t> max_bytes = std::nullopt);

    // The rest of the body, and the error the transfer ended with if any, when it
    // has already ended; none (and nothing taken) while it still runs.
    struct Ended {
        std::string rest;
        std::optional<Error> error;
    };
    std::optional<Ended> rest_if_ended();

    // Stops the transfer now; later reads fail with the kind `cancelled`.
    void abandon();

private:
    friend class HttpClient;
    ResponseStream(std::shared_ptr<Transfer> transfer, unsigned status, std::vector<Header> headers);

    std::shared_ptr<Transfer> transfer_;
    unsigned status_ = 0;
    std::vector<Header> headers_;
};

}  // namespace quorvex::net
