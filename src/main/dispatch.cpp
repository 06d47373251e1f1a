// One mode per RunMode variant, each run by its entry.
#include <variant>

#include "doctor/doctor.hpp"
#include "main/add_agent_mode.hpp"
#include "main/bridge_mode.hpp"
#include "main/dispatch.hpp"
#include "main/hub_mode.hpp"
#include "main/stdio_mode.hpp"

namespace quorvex {
namespace {

// One call operator per mode: std::visit refuses to compile while a mode has none.
template <class... Entries>
struct ModeEntries : Entries... {
    using Entries::operator()...;
};
template <class... Entries>
ModeEntries(Entries...) -> ModeEntries<Entries...>;

// Add-agent mode does no I/O, so its entry is a plain call; this makes its result awaitable like the others'.
boost::asio::awaitable<Result<void>> ready_result(Result<void> result) { co_return result; }

}  // namespace

boost::asio::awaitable<Result<void>> dispatch(const Cli& cli, const Workers& workers) {
    const RunMode::variant& mode = cli.mode;
    auto run =
        std::visit(ModeEntries{
                       [&](const RunMode::Stdio&) { return run_stdio_agent(cli, workers); },
                       [&](const RunMode::Hub& hub) { return run_hub(cli.config, hub, HubModeOptions{}, workers); },
                       [&](const RunMode::Bridge& bridge) { return run_bridge_mode(cli.config, bridge, workers); },
                       [&](const RunMode::Doctor&) { return run_doctor(cli, workers); },
                       [&](const RunMode::AddAgent& add) { return ready_result(run_add_agent(cli.config, add)); },
                   },
                   mode);
    auto result = co_await std::move(run);
    co_return result;
}

}  // namespace quorvex
