// A test-only MCP server over the layer: `tool_server stdio` serves standard
// input and output; `tool_server http` listens on 127.0.0.1 (a free port),
// prints "port N" on standard output and serves until killed.

#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/accept_loop.hpp"
#include "hub_front/endpoint_service.hpp"
#include "mcp/http_server/endpoint.hpp"
#include "mcp/stdio_server.hpp"
#include "support/test_tools.hpp"

namespace asio = boost::asio;
using namespace quorvex;

int main(int argc, char** argv) {
    // With no argument the server uses standard input and output.
    const std::string_view mode = argc > 1 ? argv[1] : "stdio";
    asio::io_context io;
    // One counter shared by every TestTools instance in either mode.
    auto guards = std::make_shared<std::atomic<int>>(0);
    int status = 0;
    if (mode == "stdio") {
        // start must succeed before serve runs; a failure in either sets the status that main
        // returns once io.run ends.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                mcp::StdioServer server{co_await asio::this_coro::executor,
                                        std::make_shared<testing::TestTools>(guards)};
                auto started = co_await server.start();
                if (!started) {
                    std::cerr << "failed to start MCP server: " << started.error().joined() << "\n";
                    status = 1;
                    co_return;
                }
                auto served = co_await server.serve();
                if (!served) {
                    std::cerr << served.error().joined() << "\n";
                    status = 1;
                }
            },
            asio::detached);
        io.run();
        return status;
    }
    // Port 0 lets the system pick a free port, read back from the bound acceptor.
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    // std::endl flushes, so a parent reading the pipe gets the port line at once rather than when
    // the buffer fills.
    std::cout << "port " << acceptor.local_endpoint().port() << std::endl;
    // Each handler the factory makes is a new TestTools on the shared counter.
    auto endpoint =
        mcp::HttpEndpoint::create(io.get_executor(), [guards]() -> Result<std::shared_ptr<mcp::ToolHandler>> {
            return std::shared_ptr<mcp::ToolHandler>(std::make_shared<testing::TestTools>(guards));
        });
    asio::co_spawn(io, http::serve(std::move(acceptor), hub_front::endpoint_service(endpoint)), asio::detached);
    std::vector<std::thread> threads;
    // Three extra threads plus the main one run the same io_context, so connections can be served
    // concurrently; the process ends when it is killed.
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : threads) t.join();
}
