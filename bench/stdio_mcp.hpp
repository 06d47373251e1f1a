#pragma once
// JSON-RPC with an MCP server process over its standard input and output, one message a
// line, as an MCP client that started it speaks: for the benchmarks that drive a bridge.

#include <chrono>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace quorvex::bench {

using Json = nlohmann::json;
using testing::ChildProcess;

inline constexpr std::chrono::seconds answer_limit{10};

inline Json request(int id, std::string method, Json params = Json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
}

inline Json list_chats(int id) {
    return request(id, "tools/call", {{"name", "list_chats"}, {"arguments", Json::object()}});
}

inline void send(ChildProcess& child, const Json& message) { child.write(message.dump() + "\n"); }

// The next message the server wrote; throws when its output ended or it was silent too long.
inline Json receive(ChildProcess& child) {
    const auto line = child.next_line(answer_limit);
    if (!line) throw std::runtime_error("the server's output ended");
    return Json::parse(*line);
}

// Sends a request and waits for its answer, passing over whatever else the server writes meanwhile.
inline Json call(ChildProcess& child, const Json& message) {
    send(child, message);
    for (;;) {
        Json answer = receive(child);
        if (answer.contains("id") && answer["id"] == message["id"]) return answer;
    }
}

inline Json initialize_request() {
    return request(0, "initialize",
                   {{"protocolVersion", "2025-06-18"},
                    {"capabilities", Json::object()},
                    {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
}

inline void send_initialized(ChildProcess& child) {
    send(child, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
}

// initialize and its answer, then the initialized notification.
inline void handshake(ChildProcess& child) {
    const Json answer = call(child, initialize_request());
    if (!answer.contains("result")) throw std::runtime_error("initialize failed: " + answer.dump());
    send_initialized(child);
}

}  // namespace quorvex::bench
