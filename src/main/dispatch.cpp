// One mode per RunMode variant, each run by its entry.
#include "doctor/doctor.hpp"
#include "main/entry.hpp"

namespace quorvex {

boost::asio::awaitable<Result<void>> dispatch(const Cli& cli, const Workers& workers) {
    const RunMode& mode = cli.mode;
    if (const auto* add = std::get_if<RunMode::AddAgent>(&mode)) co_return run_add_agent(cli.config, *add);
    if (std::holds_alternative<RunMode::Stdio>(mode)) co_return co_await run_stdio_agent(cli, workers);
    if (const auto* hub = std::get_if<RunMode::Hub>(&mode)) co_return co_await run_hub(cli.config, *hub, workers);
    if (const auto* bridge = std::get_if<RunMode::Bridge>(&mode))
        co_return co_await run_bridge_mode(cli.config, *bridge, workers);
    co_return co_await run_doctor(cli, workers);
}

}  // namespace quorvex
