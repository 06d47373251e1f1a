// One mode per RunMode variant. A mode joins by replacing its not_built line with a call
// to its entry (for example `co_return co_await run_stdio_agent(cli);`); until then the
// command line can name it, and the program says plainly that it is not built.
#include <fmt/format.h>

#include "doctor/doctor.hpp"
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
    co_return co_await run_doctor(cli);
}

}  // namespace quorvex
