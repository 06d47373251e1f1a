/*
 * Builds the command line of a background hub and starts it. spawn_hub takes the program (the
 * SpawnOptions override, else this executable), puts it first as argv[0], appends hub_arguments,
 * opens the hub log for appending and hands both to platform::spawn_detached. When the spawn
 * succeeds, the process id is recorded in the StartedHubs the options name. StartedHubs::reap
 * later drops each recorded id that platform::reap reports on, under the same mutex that add
 * takes. Each failing step returns its error, wrapped with what was being done.
 */
#include "autostart/spawn_hub.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "autostart/hub_log.hpp"
#include "config/paths.hpp"
#include "hub_link/hub_url.hpp"
#include "text/system_text.hpp"

namespace quorvex::autostart {

std::vector<std::string> hub_arguments(const std::optional<std::filesystem::path>& config,
                                       const boost::asio::ip::tcp::endpoint& addr,
                                       std::optional<std::uint64_t> idle_secs) {
    // With no idle limit given, DEFAULT_HUB_IDLE_SECS fills in, so idle_secs of none yields
    // "--idle-shutdown 600".
    std::vector<std::string> args{"--hub", hub_link::endpoint_text(addr), "--idle-shutdown",
                                  std::to_string(idle_secs.value_or(DEFAULT_HUB_IDLE_SECS))};
    if (const auto file = resolve_config_path(config)) {
        args.emplace_back("--config");
        // When canonicalizing fails, value_or passes the path as resolve_config_path returned it.
        args.push_back(platform::canonical_path(*file).value_or(*file).string());
    }
    return args;
}

Result<platform::ProcessId> spawn_hub(const std::optional<std::filesystem::path>& config,
                                      const boost::asio::ip::tcp::endpoint& addr, const std::filesystem::path& log,
                                      std::optional<std::uint64_t> idle_secs, const SpawnOptions& options) {
    std::filesystem::path program;
    if (options.program) {
        program = *options.program;
    } else {
        auto self = platform::current_executable();
        if (!self) return std::move(self).error().wrap("locating this executable to start the hub");
        program = std::move(self).value();
    }
    std::vector<std::string> argv{program.string()};
    for (auto& arg : hub_arguments(config, addr, idle_secs)) argv.push_back(std::move(arg));

    auto output = platform::open_append_log(log, hub_log_place(log));
    if (!output) return std::move(output).error().wrap(fmt::format("opening the hub log {}", display(log)));

    auto pid = platform::spawn_detached(argv, *output);
    if (!pid) return std::move(pid).error().wrap(fmt::format("starting the hub ({})", display(log)));
    // An id is recorded only after a successful spawn, so reap never polls a process that was
    // never started.
    if (options.started) options.started->add(*pid);
    return *pid;
}

void StartedHubs::add(platform::ProcessId pid) {
    std::scoped_lock lock{mutex_};
    running_.push_back(pid);
}

std::size_t StartedHubs::reap() {
    std::scoped_lock lock{mutex_};
    // erase_if keeps only the ids for which platform::reap returns false, and the count that
    // remains is read under the same lock.
    std::erase_if(running_, [](platform::ProcessId pid) { return platform::reap(pid); });
    return running_.size();
}

}  // namespace quorvex::autostart
