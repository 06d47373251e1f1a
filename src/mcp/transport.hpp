#pragma once
// What every message transport offers its user, whichever peer it carries (a
// client on standard input and output, a server over Streamable HTTP, a fake in
// a test): the next payload, one message sent, and the end. The end of the
// peer's messages and a failure of the transport are values, never exceptions.
//
// One coroutine at a time receives; sends may overlap it and one another, and
// each message goes out whole. A receive() or send() that is
// cancelled while it waits loses nothing: a payload is handed out only by the
// receive() that returns it, and a message is taken before send() first waits.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "errors/result.hpp"
#include "mcp/json_rpc.hpp"

namespace quorvex::mcp {

class Transport {
public:
    virtual ~Transport() = default;

    // The next payload from the peer; none once the peer has ended (and every
    // later call says so again); an error once this transport has failed.
    virtual boost::asio::awaitable<Result<std::optional<Payload>>> receive() = 0;
    // Sends one message (or a batch as its array); completes once the transport
    // has taken it, as each transport says, or with the reason it cannot.
    virtual boost::asio::awaitable<Result<void>> send(Json message) = 0;
    // Ends the transport; nothing is sent afterwards, and receive() reports the end.
    virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace quorvex::mcp
