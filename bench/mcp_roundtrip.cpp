// Round trips of sequential ping and tools/call echo (1 KiB argument) against
// our MCP server and a server built with the official SDK, over stdio and over
// Streamable HTTP on loopback, all driven by this one client. Prints each
// per-call median and the ratio of the SDK's to ours.
//
//   bench_mcp_roundtrip [node] [sdk_server.mjs]
// The program also serves as our server: --serve stdio | --serve http.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "../tests/interop/child_process.hpp"
#include "../tests/interop/test_tools.hpp"
#include "http/accept_loop.hpp"
#include "mcp/http_server_transport.hpp"
#include "mcp/sse_parser.hpp"
#include "mcp/stdio_server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace quorvex;
using mcp::Json;
using Clock = std::chrono::steady_clock;

namespace {
namespace http = beast::http;  // inside, so it hides quorvex::http

constexpr int calls = 1000;
constexpr int warm_up = 50;

int serve(std::string_view mode) {
    asio::io_context io;
    auto handler = std::make_shared<testing::TestTools>();
    if (mode == "stdio") {
        asio::co_spawn(io, [handler]() -> asio::awaitable<void> {
            mcp::StdioServer server{co_await asio::this_coro::executor, handler};
            auto started = co_await server.start();
            if (started) {
                auto served = co_await server.serve();
                (void)served;
            }
        }, asio::detached);
        io.run();
        return 0;
    }
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::cout << "port " << acceptor.local_endpoint().port() << std::endl;
    auto endpoint = mcp::HttpEndpoint::create(io.get_executor(), [handler]() -> Result<std::shared_ptr<mcp::ToolHandler>> {
        return std::shared_ptr<mcp::ToolHandler>(handler);
    });
    asio::co_spawn(io, quorvex::http::serve(std::move(acceptor), quorvex::http::endpoint_service(endpoint)), asio::detached);
    io.run();
    return 0;
}

Json request(int id, std::string method, Json params = Json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
}
Json initialize(int id) {
    return request(id, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                      {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
}
const Json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};

// One way of carrying a request and waiting for its answer.
class Peer {
public:
    virtual ~Peer() = default;
    virtual Json call(const Json& message) = 0;  // a request: waits for the answer with its id
    virtual void notify(const Json& message) = 0;
};

class StdioPeer final : public Peer {
public:
    explicit StdioPeer(std::vector<std::string> argv) : child_(std::move(argv)) {}
    Json call(const Json& message) override {
        write(message);
        for (;;) {
            Json answer = Json::parse(child_.read_line(), nullptr, false);
            if (answer.is_discarded()) throw std::runtime_error("the stdio peer ended");
            if (answer.contains("id") && answer["id"] == message["id"]) return answer;
        }
    }
    void notify(const Json& message) override { write(message); }

private:
    void write(const Json& message) {
        const std::string line = message.dump() + "\n";
        if (::write(child_.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("writing to the stdio peer failed");
    }
    testing::ChildProcess child_;
};

class HttpPeer final : public Peer {
public:
    explicit HttpPeer(std::vector<std::string> argv) : child_(std::move(argv)), stream_(io_) {
        const auto port = child_.read_port();
        if (port == 0) throw std::runtime_error("the HTTP peer printed no port");
        stream_.connect(asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
    }
    Json call(const Json& message) override {
        auto response = post(message);
        if (auto id = response["Mcp-Session-Id"]; !id.empty()) session_ = std::string{id};
        if (response[http::field::content_type].starts_with("text/event-stream")) {
            mcp::SseParser parser;
            for (const auto& data : parser.feed(response.body())) {
                Json answer = Json::parse(data, nullptr, false);
                if (answer.is_object() && answer.contains("id") && answer["id"] == message["id"]) return answer;
            }
            throw std::runtime_error("the event stream held no answer");
        }
        Json answer = Json::parse(response.body(), nullptr, false);
        if (answer.is_discarded())
            throw std::runtime_error(fmt::format("HTTP {} without an answer: {}", response.result_int(), response.body()));
        return answer;
    }
    void notify(const Json& message) override { post(message); }

private:
    http::response<http::string_body> post(const Json& message) {
        http::request<http::string_body> request{http::verb::post, "/mcp", 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/json");
        request.set(http::field::accept, "application/json, text/event-stream");
        if (!session_.empty()) {
            request.set("Mcp-Session-Id", session_);
            request.set("MCP-Protocol-Version", "2025-06-18");
        }
        request.body() = message.dump();
        request.prepare_payload();
        http::write(stream_, request);
        http::response<http::string_body> response;
        http::read(stream_, buffer_, response);
        return response;
    }

    testing::ChildProcess child_;
    asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::string session_;
};

struct Medians {
    double ping_us;
    double echo_us;
};

double median_us(Peer& peer, int& id, const std::function<Json(int)>& make) {
    for (int i = 0; i < warm_up; ++i) peer.call(make(++id));
    std::vector<double> samples;
    samples.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const Json message = make(++id);
        const auto start = Clock::now();
        const Json answer = peer.call(message);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!answer.contains("result")) throw std::runtime_error("an error answer: " + answer.dump());
    }
    std::nth_element(samples.begin(), samples.begin() + calls / 2, samples.end());
    return samples[calls / 2];
}

Medians measure(Peer& peer) {
    int id = 0;
    peer.call(initialize(++id));
    peer.notify(initialized);
    const std::string text(1024, 'x');
    Medians m;
    m.ping_us = median_us(peer, id, [](int id) { return request(id, "ping"); });
    m.echo_us = median_us(peer, id, [&](int id) {
        return request(id, "tools/call", {{"name", "echo"}, {"arguments", {{"text", text}}}});
    });
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view{argv[1]} == "--serve") return serve(argv[2]);
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    const std::string node = argc > 1 ? argv[1] : "node";
    const std::string script = argc > 2 ? argv[2]
                                        : (std::filesystem::path(__FILE__).parent_path() / "../tests/interop/sdk_server.mjs")
                                              .lexically_normal()
                                              .string();
    try {
        struct Row {
            std::string transport;
            Medians ours;
            Medians sdk;
        };
        std::vector<Row> rows;
        // Each peer runs alone, started just before it is measured.
        auto run = [](auto make) {
            auto peer = make();
            return measure(*peer);
        };
        rows.push_back({"stdio", run([&] { return std::make_unique<StdioPeer>(std::vector<std::string>{self, "--serve", "stdio"}); }),
                        run([&] { return std::make_unique<StdioPeer>(std::vector<std::string>{node, script, "stdio"}); })});
        rows.push_back({"http", run([&] { return std::make_unique<HttpPeer>(std::vector<std::string>{self, "--serve", "http"}); }),
                        run([&] { return std::make_unique<HttpPeer>(std::vector<std::string>{node, script, "http", "sse"}); })});
        std::cout << fmt::format("{:<6} {:<10} {:>12} {:>12} {:>8}\n", "", "call", "ours (us)", "SDK (us)", "SDK/ours");
        for (const auto& row : rows) {
            std::cout << fmt::format("{:<6} {:<10} {:>12.1f} {:>12.1f} {:>8.1f}\n", row.transport, "ping",
                                     row.ours.ping_us, row.sdk.ping_us, row.sdk.ping_us / row.ours.ping_us);
            std::cout << fmt::format("{:<6} {:<10} {:>12.1f} {:>12.1f} {:>8.1f}\n", row.transport, "echo 1KiB",
                                     row.ours.echo_us, row.sdk.echo_us, row.sdk.echo_us / row.ours.echo_us);
        }
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
}
