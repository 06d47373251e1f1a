// One mode per RunMode variant. Modes join here as they are built; until then a mode
// that the command line can name answers that it is not part of this build.
#include <fmt/format.h>

#include "main/entry.hpp"

namespace quorvex {

namespace {

Error not_built(std::string_view mode) {
    return Error{fmt::format("{} is not available in this build of quorvex", mode)};
}

}  // namespace

boost::asio::awaitable<Result<void>> dispatch(const Cli& cli) {
    const RunMode& mode = cli.mode;
    if (const auto* add = std::get_if<RunMode::AddAgent>(&mode)) co_return run_add_agent(cli.config, *add);
    if (std::holds_alternative<RunMode::Stdio>(mode)) co_return co_await run_stdio_agent(cli);
    if (std::holds_alternative<RunMode::Hub>(mode)) co_return not_built("hub mode (--hub)");
    if (std::holds_alternative<RunMode::Bridge>(mode)) co_return not_built("bridge mode (--agent, --connect)");
    co_return not_built("the doctor report (--doctor)");
}

}  // namespace quorvex
