#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with a random port, for tests of
// anything that makes outgoing requests. A handler decides each reply; every
// request is recorded. Replies can be delayed, streamed in chunks, or dropped.
//
//   LoopbackServer server{ctx.get_executor(), [](const ReceivedRequest& r) {
//       return ScriptedReply{.status = 200, .body = "hello"};
//   }};
//   client->send(net::Request::get(server.base_url() + "/x"));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace quorvex::testing {

struct ReceivedRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t connection = 0;  // which accepted connection carried it, from 1

    // ASCII case-insensitive; the first one wins.
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Waited before anything is sent; a client that closes meanwhile is noticed.
    std::chrono::milliseconds delay{0};
    // Close the connection after the delay instead of answering.
    bool drop = false;
    // When not empty, the body is sent with chunked encoding instead: each text
    // after its pause, then the final chunk (or, with drop_mid_stream, a close).
    std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks{};
    bool drop_mid_stream = false;
    // Answer with "Connection: close" and close afterwards.
    bool close = false;
};

class LoopbackServer {
public:
    using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

    // Listens at once; serves while the executor's context runs.
    LoopbackServer(boost::asio::any_io_executor executor, Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    std::vector<ReceivedRequest> requests() const;
    std::size_t connections_accepted() const;
    // Connections that ended, by either side.
    std::size_t connections_closed() const;

    // Stops accepting and closes every open connection.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvex::testing
