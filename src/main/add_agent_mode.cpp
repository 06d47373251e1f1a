/*
 * Adds an agent to the configuration file through add_agent, then prints to standard output a
 * confirmation and the steps that make the new bot reachable, ending with the command that serves
 * it.
 */
#include <unistd.h>

#include <fmt/format.h>

#include "config/add_agent.hpp"
#include "main/add_agent_mode.hpp"
#include "platform/fd_io.hpp"
#include "text/shown_value.hpp"
#include "text/system_text.hpp"

namespace quorvex {

Result<void> run_add_agent(const std::optional<std::filesystem::path>& config, const RunMode::AddAgent& mode) {
    auto written = add_agent(config, mode.name, mode.token, mode.model, mode.description);
    // If the configuration cannot be written, its error is returned unchanged and nothing is
    // printed.
    if (!written) return std::move(written).error();
    // The agent is in the file by now; a confirmation that cannot be printed changes nothing.
    const std::string lines[] = {
        fmt::format("added agent {} to {}\n\n", shown_value(mode.name), display(*written)),
        "Next:\n",
        "  1. In @BotFather, turn off privacy mode for this bot (Bot Settings -> Group Privacy -> Turn off).\n",
        "  2. Add the bot to your Telegram group (or DM it) and say something, so it learns the chat exists.\n",
        "  3. Point one MCP client at:\n\n",
        fmt::format("         quorvex --agent {}\n\n", mode.name),
    };
    for (const auto& line : lines) write_all(STDOUT_FILENO, line);
    return ok();
}

}  // namespace quorvex
