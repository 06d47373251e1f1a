#pragma once
// The Streamable HTTP client transport: posts each message to one endpoint
// and hands the answers (JSON or event streams) to receive() as they come,
// so that many requests are in flight at once. It keeps the session id and the
// negotiated protocol version, ends the session with DELETE on close, and
// when the server has forgotten the session it opens a new one by replaying
// the handshake it relayed, then sends the message again once. A message the
// server does not accept (any answer but a success) is a failed send, except
// that a 503 is tried again for a few seconds first (see BusyRetry), and that a
// refusal carrying a JSON-RPC answer is taken as the answer to the message.
// A request whose answer ends without its response (an empty or unreadable
// body, an event stream that ends first, a 202) gets an error response of its
// own, unless the client cancelled it.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "async/workers.hpp"
#include "errors/result.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/transport.hpp"
#include "net/http_client.hpp"

namespace quorvex::mcp {

// A hub answers 503, without reading the body, while it is reading too many
// request bodies at once: that passes within moments, so such a POST is sent
// again, with pauses that double from `first_pause` up to `longest_pause`, until
// `window` has gone by; only then is the 503 the refusal it says.
struct BusyRetry {
    // A few seconds: long enough to outlast a burst of large bodies, short
    // enough that a hub that stays busy is reported while the user still waits.
    std::chrono::milliseconds window{std::chrono::seconds(5)};
    std::chrono::milliseconds first_pause{50};
    std::chrono::milliseconds longest_pause{std::chrono::seconds(1)};
};

class HttpClientTransport final : public Transport {
public:
    HttpClientTransport(boost::asio::any_io_executor executor, std::shared_ptr<net::HttpClient> client, std::string url,
                        const Workers& workers = {}, BusyRetry busy_retry = {});
    ~HttpClientTransport() override;

    // The next payload from the server as it arrives; none once this side has
    // ended (closed, or an answer broke off); the failure of the server's side
    // once it broke the protocol. The end and the failure stay: every later call
    // reports them again.
    boost::asio::awaitable<Result<std::optional<Payload>>> receive() override;
    // Posts one message (or a batch); completes once the server has taken it.
    boost::asio::awaitable<Result<void>> send(Json message) override;
    // Ends the session (DELETE) and stops the readers; nothing is sent afterwards.
    boost::asio::awaitable<void> close() override;

    std::optional<std::string> protocol_version() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvex::mcp
