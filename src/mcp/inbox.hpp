#pragma once
// What a transport has received and its user has not yet taken: the payloads
// in the order they came, then the end of the peer's messages or the failure
// of the transport. A transport whose messages arrive elsewhere (on an HTTP
// reader, from a test's peer) fills one and serves receive() from next().
//
// Any thread fills it. Each fill wakes next() with raise_here(), on the filling
// thread where it may, so a payload reaches its taker without a hop: a filler
// holds no lock that the taker's work may take, and is outside any library
// callback that this work may call back into.

#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/wakeup.hpp"
#include "errors/result.hpp"
#include "mcp/json_rpc.hpp"

namespace quorvex::mcp {

class Inbox {
public:
    void push(Payload payload);
    // next() reports the end once the payloads before it are taken, and at every later call.
    void end();
    // As the end, and it goes before it; the first failure stays.
    void fail(Error error);

    // The next payload, waiting for one; none at the end; the failure.
    boost::asio::awaitable<Result<std::optional<Payload>>> next();

private:
    std::mutex mutex_;  // guards the members below
    std::deque<Payload> payloads_;
    bool ended_ = false;
    std::optional<Error> failure_;
    Wakeup arrived_;  // raised after each change above, with the mutex released
};

}  // namespace quorvex::mcp
