// Fuzz target: the hub's HTTP server as a client meets it. The input is sent
// over a loopback connection to one serve_connection (the production limits)
// in front of a router shaped as the hub's: /health, /clients/{id}/heartbeat,
// /clients/{id} and an MCP endpoint at /mcp whose sessions have no tools. The
// client half-closes after sending and reads until the server is done, so every
// input ends with the connection (a hang is the server waiting on a closed peer).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/byte_budget.hpp"
#include "http/connection.hpp"
#include "http/router.hpp"
#include "hub_front/endpoint_service.hpp"
#include "mcp/http_server/endpoint.hpp"
#include "mcp/http_server/guards.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using namespace quorvex;

class NoTools final : public mcp::ToolHandler {
public:
    mcp::ServerInfo server_info() const override {
        mcp::ServerInfo info;
        info.name = "quorvex";
        info.version = "fuzz";
        return info;
    }
    std::vector<mcp::ToolRecord> list_tools() const override { return {}; }
    asio::awaitable<mcp::ToolResult> call_tool(std::string name, std::optional<nlohmann::json>,
                                               mcp::CallContext) override {
        co_return mcp::RpcError{mcp::INVALID_PARAMS, "Unknown tool: " + name};
    }
};

http::Response ok_text(std::string body) {
    http::Response response{bhttp::status::ok, 11};
    response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

std::shared_ptr<const http::Router> hub_shaped_router(asio::any_io_executor executor) {
    auto router = std::make_shared<http::Router>();
    router->route("/health", {bhttp::verb::get, bhttp::verb::head}, [](const http::Request&, const http::PathParams&) {
        return ok_text("quorvex fuzz agents=[] clients=0 idle_after=- idle_for=-\n");
    });
    const auto empty_ok = [](const http::Request&, const http::PathParams&) { return ok_text(""); };
    router->route("/clients/{id}/heartbeat", {bhttp::verb::post}, empty_ok, mcp::refuse_unless_local);
    router->route("/clients/{id}", {bhttp::verb::delete_}, empty_ok, mcp::refuse_unless_local);
    auto endpoint = mcp::HttpEndpoint::create(executor, []() -> Result<std::shared_ptr<mcp::ToolHandler>> {
        return std::shared_ptr<mcp::ToolHandler>(std::make_shared<NoTools>());
    });
    router->nest("/mcp", hub_front::endpoint_service(endpoint));
    return router;
}

asio::awaitable<void> client(asio::ip::tcp::socket socket, std::string_view input, bool& finished) {
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(input.data(), input.size()),
                                                          asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::string answer;
    auto [read_ec, read] =
        co_await asio::async_read(socket, asio::dynamic_buffer(answer), asio::as_tuple(asio::use_awaitable));
    (void)write_ec;
    (void)read_ec;
    finished = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    asio::io_context io;
    // A machine short of loopback ports (many connections in TIME-WAIT) skips the
    // input rather than failing in the harness.
    boost::system::error_code ec;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    asio::ip::tcp::socket client_socket(io);
    if (!ec) client_socket.connect(acceptor.local_endpoint(), ec);
    asio::ip::tcp::socket server_socket(io);
    if (!ec) acceptor.accept(server_socket, ec);
    if (ec) return 0;

    auto router = hub_shaped_router(io.get_executor());
    const http::Service service = http::router_service(router);
    bool served = false;
    bool finished = false;
    asio::co_spawn(io,
                   http::serve_connection(std::move(server_socket), service, {},
                                          std::make_shared<http::Budgets>(http::ServerOptions{}),
                                          std::make_shared<http::IdleConnections>()),
                   [&](std::exception_ptr) { served = true; });
    asio::co_spawn(io, client(std::move(client_socket), input, finished), asio::detached);
    // The endpoint's idle sweeper never ends on its own: run until both halves are done.
    while (!(served && finished))
        if (io.run_one() == 0) break;
    return 0;
}
