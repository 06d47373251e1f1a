#pragma once
// A payload written back as one JSON value, as a transport's send() takes it
// (mcp/transport.hpp): what the bridge's relay hands from one side to the other.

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
