/*
 * Writes the --doctor report in sections: version, configuration source and search places, the
 * loaded agents, a get_me result per bot, a probe of the hub address, the hub log path and
 * suggested client commands. Every piece goes through one output callback, which by default writes
 * to descriptor 1 and ignores failures. A configuration that fails to load ends the report after
 * its configuration section. run_doctor wraps the report for standard output and always succeeds.
 */
#include "doctor/doctor.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "autostart/hub_log.hpp"
#include "autostart/probe.hpp"
#include "config/cli.hpp"
#include "config/listen_addr.hpp"
#include "config/load.hpp"
#include "config/paths.hpp"
#include "hub_link/hub_url.hpp"
#include "platform/fd_io.hpp"
#include "text/shown_value.hpp"
#include "text/system_text.hpp"
#include "version.hpp"

namespace quorvex {

namespace asio = boost::asio;
using autostart::HubProbe;
using hub_front::HubStatus;

namespace {

// The one line on idle shutdown that a running hub's status gives.
std::string idle_shutdown_line(const HubStatus& status) {
    // With no limit in the status, idle shutdown is reported as off and no other field is
    // consulted.
    if (!status.idle_after_secs) return "  idle shutdown: off (started with a hand-run --hub, or an older build)\n";
    const auto limit = *status.idle_after_secs;
    // A present idle time means the countdown is running; with a limit of 300 and 120 idle, it
    // reads "armed at 300s, idle for 120s".
    if (status.idle_for_secs)
        return fmt::format(
            "  idle shutdown: armed at {0}s \u2014 idle for {1}s; will exit if that reaches {0}s with nothing "
            "connected\n",
            limit, *status.idle_for_secs);
    // With connected clients the hub is not counting; with none and no idle time yet, it has just
    // started.
    if (status.clients && *status.clients > 0)
        return fmt::format(
            "  idle shutdown: armed at {}s of no clients \u2014 has clients right now, so not counting down\n", limit);
    return fmt::format("  idle shutdown: armed at {}s of no clients \u2014 not counting down yet (just started)\n",
                       limit);
}

std::string hub_lines(const HubProbe& probe, const std::string& addr) {
    // The probe has three outcomes: the port belongs to something else, nothing answers, or a hub
    // answers with its status.
    if (std::holds_alternative<HubProbe::NotAHub>(probe))
        return fmt::format(
            "  \u2717 {} is held by something that is not a hub. Free the port, or set a different one under "
            "[server] http_addr.\n",
            addr);
    if (std::holds_alternative<HubProbe::NotRunning>(probe))
        return "  \u00b7 not running; the first agent to start will bring one up\n";
    const HubStatus& status = std::get<HubProbe::Running>(probe).status;
    std::string out;
    // An exact version match is required; any other version counts as a different build.
    if (status.version == PROGRAM_VERSION)
        out = fmt::format("  \u2713 running at {} \u2014 agents started now will join it\n", addr);
    else
        out = fmt::format(
            "  ! running at {}, but on {} rather than {}. It serves the older code until restarted \u2014 close "
            "every agent, then start one again.\n",
            addr, status.version, PROGRAM_VERSION);
    // The client count line appears only when the status carries one.
    if (status.clients) out += fmt::format("  clients:  {} bridge process(es) currently connected\n", *status.clients);
    out += idle_shutdown_line(status);
    return out;
}

}  // namespace

asio::awaitable<void> write_doctor_report(const Cli& cli, DoctorOptions options) {
    // A report that cannot be written has nowhere to say so.
    const std::function<void(std::string_view)> out =
        options.write ? options.write : [](std::string_view piece) { (void)write_all(1, piece); };
    out(fmt::format("{} {}\n\n", PROGRAM_NAME, PROGRAM_VERSION));

    out("configuration\n");
    out(fmt::format("  source:  {}\n", describe_config_source(cli.config)));
    // The search list is shown only when no file is in use, which includes the case where the
    // environment is the source.
    if (!resolve_config_path(cli.config)) {
        std::string looked = "  looked in:\n";
        for (const auto& candidate : config_file_candidates()) looked += fmt::format("    {}\n", display(candidate));
        out(looked);
    }
    // Loading repeats the same source choice that was described above.
    auto config = load_config(cli.config);
    if (!config) {
        out(fmt::format("\n\u2717 {}\n", config.error().joined(": ")));
        co_return;
    }
    // An unset http_addr falls back to the built-in default address.
    const std::string addr_text = config->http_addr.value_or(std::string(DEFAULT_HTTP_ADDR));
    // The address is passed through without_token before it is shown.
    out(fmt::format("  hub addr: {}\n", without_token(addr_text)));
    out(fmt::format("  agents:   {}\n", config->agent_names()));

    out("\nbots\n");
    const auto executor = co_await asio::this_coro::executor;
    // A Registry built from the loaded configuration, with a fresh telegram::Hub and HTTP client,
    // gives one session per agent for the bot checks.
    auto registry = Registry::create(*config, std::make_shared<telegram::Hub>(),
                                     net::HttpClient::create(executor, {}, options.workers), options.registry);
    for (const auto& session : registry->agents()) {
        // Bots are asked one after another; a failed get_me is reported on its own line and does
        // not stop the others.
        auto me = co_await session->get_me();
        if (me)
            out(fmt::format("  \u2713 {:<12} @{}\n", session->name().str(), me->username.value_or("(no username)")));
        else
            out(fmt::format("  \u2717 {:<12} {}\n", session->name().str(), me.error().joined(": ")));
    }

    out("\nhub\n");
    auto endpoint = parse_listen_addr(addr_text);
    // An address that does not parse is reported and the probe is skipped, but the log path below
    // is still printed.
    if (!endpoint) out(fmt::format("  \u2717 {}\n", endpoint.error().joined(": ")));
    if (endpoint) {
        auto url = hub_link::hub_url(*endpoint);
        const auto probe = co_await autostart::probe_hub(std::move(url), options.workers);
        out(hub_lines(probe, hub_link::endpoint_text(*endpoint)));
    }
    out(fmt::format("  log: {}\n", display(autostart::hub_log_path())));

    std::string clients = "\nMCP client configuration\n  Give each client its own agent, for example:\n\n";
    // The suggested commands list the registry's names, one line per agent.
    for (const auto& name : registry->names()) clients += fmt::format("    quorvex --agent {}\n", name);
    clients +=
        "\n  Then add every bot above to one Telegram group, and turn privacy\n  mode off for each in @BotFather so "
        "they can read the conversation.\n";
    out(clients);
}

asio::awaitable<Result<void>> run_doctor(const Cli& cli, Workers workers) {
    DoctorOptions to_stdout{.workers = std::move(workers)};
    co_await write_doctor_report(cli, std::move(to_stdout));
    // Failures appear inside the report text, so the result itself is always ok.
    co_return ok();
}

}  // namespace quorvex
