#pragma once
// A payload written back as one JSON value. The message-level transports have no
// common virtual interface: their users (the stdio server, the bridge's relay)
// know each by its type and use a look that never waits (poll_receive()), a
// readiness notice (when_readable(), on_arrival()), send() and close().

#include "mcp/json_rpc.hpp"

namespace quorvex::mcp {

// A payload as one JSON value again: the message, or the batch's array.
inline Json payload_json(const Payload& payload) {
    if (!payload.batch && payload.messages.size() == 1) return payload.messages.front().body;
    Json batch = Json::array();
    for (const auto& message : payload.messages) batch.push_back(message.body);
    return batch;
}

}  // namespace quorvex::mcp
