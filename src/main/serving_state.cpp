#include "main/serving_state.hpp"

#include "config/paths.hpp"
#include "net/http_client.hpp"
#include "platform/files.hpp"

namespace quorvex {

ServingState start_serving_state(const Config& config, const boost::asio::any_io_executor& executor,
                                 const Workers& workers, RegistryOptions options) {
    auto hub = std::make_shared<telegram::Hub>();
    if (const auto dir = config_dir()) {
        // It holds the chat cache and the hub log, so it is the user's alone. A directory
        // that cannot be made is not reported: the cache then reads as missing.
        (void)platform::create_private_directories(*dir);
        hub->chats().load_cache(*dir / "chats.json");
    }
    auto registry = Registry::create(config, hub, net::HttpClient::create(executor, {}, workers), std::move(options));
    return ServingState{std::move(hub), std::move(registry)};
}

}  // namespace quorvex
