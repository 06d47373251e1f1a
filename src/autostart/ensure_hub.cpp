#include "autostart/ensure_hub.hpp"

namespace quorvex::autostart {

boost::asio::awaitable<Result<std::string>> ensure_hub(const std::optional<std::filesystem::path>&,
                                                      const std::optional<std::string>&) {
    co_return Error{"hub autostart is not built yet"};
}

}  // namespace quorvex::autostart
