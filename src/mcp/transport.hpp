#pragma once
// The message-level transport contract: receive the peer's next payload (or
// learn that its side ended), send one message, close. The bridge relays
// through it without a server core.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "mcp/json_rpc.hpp"
#include "result.hpp"

namespace quorvex::mcp {

class Transport {
public:
    virtual ~Transport() = default;

    // The next payload from the peer; none once the peer's side has ended.
    // Input that is not a message is answered by the transport and skipped.
    virtual boost::asio::awaitable<Result<std::optional<Payload>>> receive() = 0;

    // Sends one message (or a batch); completes once the peer has taken it.
    virtual boost::asio::awaitable<Result<void>> send(Json message) = 0;

    // Ends the transport; nothing is sent afterwards.
    virtual boost::asio::awaitable<void> close() = 0;
};

// A payload as one JSON value again: the message, or the batch's array.
inline Json payload_json(const Payload& payload) {
    if (!payload.batch && payload.messages.size() == 1) return payload.messages.front().body;
    Json batch = Json::array();
    for (const auto& message : payload.messages) batch.push_back(message.body);
    return batch;
}

}  // namespace quorvex::mcp
