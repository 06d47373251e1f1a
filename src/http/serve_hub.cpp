/*
 * Takes the listener, registry, hub and options without using any of them, and completes at once
 * with an error result saying that serving MCP over HTTP is not available.
 */
#include "http/serve_hub.hpp"

namespace quorvex::http {

boost::asio::awaitable<Result<void>> serve_hub(boost::asio::ip::tcp::acceptor listener,
                                               std::shared_ptr<Registry> registry,
                                               std::shared_ptr<telegram::Hub> hub, HubServerOptions options) {
    (void)listener;
    (void)registry;
    (void)hub;
    (void)options;
    co_return Error("serving MCP over HTTP is not built yet");
}

}  // namespace quorvex::http
