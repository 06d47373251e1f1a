// Our Streamable HTTP client transport against a server built with the SDK,
// answering with JSON and with event streams:
//   interop_client_driver <node> <sdk_server.mjs>
// It initializes, lists, calls, pings, survives the server forgetting its
// session (a replayed handshake, invisible to the caller) and closes. Which
// sessions the client kept, renewed and ended, the server itself reports.

// GCC 12 misreports the coroutine frame allocation of converse() once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/http_client_transport.hpp"
#include "mcp/payload_json.hpp"
#include "support/child_process.hpp"

namespace asio = boost::asio;
using namespace quorvex;
using mcp::Json;

namespace {

struct Failure {
    std::string what;
};

// Messages are built outside the coroutine: GCC 12 mishandles literals in braced JSON there.
Json request(int id, const std::string& method, Json params = Json::object()) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}
Json initialize_request() {
    return request(1, "initialize",
                   {{"protocolVersion", "2025-06-18"},
                    {"capabilities", Json::object()},
                    {"clientInfo", {{"name", "driver"}, {"version", "1"}}}});
}
Json initialized() { return Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}; }
Json echo_call() { return request(3, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "über"}}}}); }
Json pong() { return Json{{"jsonrpc", "2.0"}, {"id", 4}, {"result", Json::object()}}; }

void check(bool condition, const std::string& what) {
    if (!condition) throw Failure{what};
}

asio::awaitable<Json> next(mcp::HttpClientTransport& transport) {
    auto received = co_await transport.receive();
    check(received.has_value(), "receive failed: " + (received ? std::string{} : received.error().joined()));
    check(received->has_value(), "the server side ended early");
    co_return mcp::payload_json(**received);
}

// The server's record of sessions: {"opened": [ids], "closed": [ids]}.
asio::awaitable<Json> server_sessions(net::HttpClient& client, const std::string& base) {
    auto answer = co_await client.send(net::Request::get(base + "/sessions"));
    check(answer.has_value() && answer->status == 200, "the server did not list its sessions");
    co_return Json::parse(answer->body);
}

asio::awaitable<void> converse(std::string base) {
    auto executor = co_await asio::this_coro::executor;
    net::HttpClientSettings settings;
    settings.proxy = net::HttpClientSettings::Proxy::none;
    auto client = net::HttpClient::create(executor, settings);
    mcp::HttpClientTransport transport{executor, client, base + "/mcp"};
    auto send = [&](Json message) -> asio::awaitable<void> {
        auto sent = co_await transport.send(std::move(message));
        check(sent.has_value(), "send failed: " + (sent ? std::string{} : sent.error().joined()));
    };

    co_await send(initialize_request());
    Json answer = co_await next(transport);
    check(answer["id"] == 1 && answer["result"]["serverInfo"]["name"] == "sdk-test", "initialize: " + answer.dump());
    check(transport.protocol_version() == "2025-06-18", "the negotiated version was not kept");
    co_await send(initialized());

    co_await send(request(2, "tools/list"));
    answer = co_await next(transport);
    check(answer["result"]["tools"][0]["name"] == "echo", "tools/list: " + answer.dump());

    co_await send(echo_call());
    answer = co_await next(transport);
    check(answer["result"]["content"][0]["text"] == "über", "tools/call: " + answer.dump());
    // Every message went in the session the handshake opened: no other was opened.
    Json sessions = co_await server_sessions(*client, base);
    check(sessions["opened"].size() == 1, "the session id was not kept: " + sessions.dump());

    // The server forgets every session: the next message opens a new one unseen.
    auto forgot = co_await client->send(net::Request::post(base + "/forget"));
    check(forgot.has_value() && forgot->status == 200, "could not make the server forget");
    co_await send(request(4, "ping"));
    answer = co_await next(transport);
    check(answer == pong(), "ping after replay: " + answer.dump());
    sessions = co_await server_sessions(*client, base);
    check(sessions["opened"].size() == 2 && sessions["opened"][0] != sessions["opened"][1],
          "no new session was opened: " + sessions.dump());

    co_await transport.close();
    const auto ended = co_await transport.receive();
    check(ended.has_value() && !ended->has_value(), "a receive after close should report the end");
    // The session that was current is the one ended.
    sessions = co_await server_sessions(*client, base);
    check(sessions["closed"].size() == 1 && sessions["closed"][0] == sessions["opened"][1],
          "the session was not ended: " + sessions.dump());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: interop_client_driver <node> <sdk_server.mjs>\n";
        return 2;
    }
    for (const std::string flavour : {"json", "sse"}) {
        testing::ChildProcess server{{argv[1], argv[2], "http", flavour}};
        const auto port = server.read_port();
        if (port == 0) {
            std::cerr << "the SDK server printed no port\n";
            return 1;
        }
        asio::io_context io;
        std::optional<std::string> failure;
        bool done = false;
        asio::co_spawn(io, converse("http://127.0.0.1:" + std::to_string(port)), [&](std::exception_ptr e) {
            done = true;
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const Failure& f) {
                failure = f.what;
            } catch (const std::exception& x) {
                failure = x.what();
            }
        });
        io.run_for(std::chrono::seconds(20));
        if (!done) failure = "timed out";
        if (failure) {
            std::cerr << "our client against the SDK server (" << flavour << "): " << *failure << "\n";
            return 1;
        }
        std::cout << "our client against the SDK server (" << flavour << "): ok\n";
    }
}
