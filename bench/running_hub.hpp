#pragma once
// A `quorvex --hub` on 127.0.0.1 at a port the system picks, for the benchmarks that drive
// bridges or HTTP sessions against a real hub. Its port is read from its log, which is then
// drained so that a full pipe never stalls it.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/child_process.hpp"

namespace quorvex::bench {

// The environment every child of a benchmark inherits: a fresh home and configuration directory,
// no colour, and no agent or hub from the caller's environment. `bot_api_proxy` is where the
// program's Bot API requests go; a dead loopback port makes every one fail on this machine.
inline void bench_environment(const std::filesystem::path& home, const std::string& bot_api_proxy) {
    for (const char* name : {"TELEGRAM_BOT_TOKEN", "TELEGRAM_AGENTS_FILE", "TELEGRAM_AGENT_1_TOKEN",
                             "TELEGRAM_MCP_HTTP_ADDR", "APPDATA", "NO_PROXY", "no_proxy"})
        ::unsetenv(name);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        ::setenv(proxy, bot_api_proxy.c_str(), 1);
}

inline constexpr std::string_view dead_proxy = "http://127.0.0.1:9";

// A configuration of one agent; with a port, also the hub address a `--agent` bridge looks for.
inline void write_agent_config(const std::filesystem::path& path, std::string_view agent, std::string_view token,
                               unsigned short hub_port = 0) {
    std::ofstream out{path};
    if (hub_port != 0) out << fmt::format("[server]\nhttp_addr = \"127.0.0.1:{}\"\n\n", hub_port);
    out << fmt::format("[[agents]]\nname = \"{}\"\ntoken = \"{}\"\n", agent, token);
    if (!out) throw std::runtime_error("writing " + path.string() + " failed");
}

// A quorvex run with a home and configuration directory of its own, for one that polls the
// same bot as a hub of the benchmark: one bot is polled by one process per configuration
// directory, so a stdio run or a second hub beside the first would be refused otherwise.
// Through env(1), which becomes the program, so the child's pid is quorvex's.
inline std::vector<std::string> with_own_home(const std::filesystem::path& home, std::vector<std::string> argv) {
    std::filesystem::create_directories(home);
    argv.insert(argv.begin(), {"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()});
    return argv;
}

class RunningHub {
public:
    // With `home`, the hub runs with a home of its own (see with_own_home).
    RunningHub(const std::string& quorvex, const std::filesystem::path& config,
               const std::optional<std::filesystem::path>& home = std::nullopt)
        : child_(argv(quorvex, config, home), testing::ChildOptions{.stderr_path = {}, .stderr_to_stdout = true}) {
        constexpr std::string_view listening = "MCP hub listening on http://127.0.0.1:";
        for (auto line = child_.next_line(); line; line = child_.next_line()) {
            const auto at = line->find(listening);
            if (at == std::string_view::npos) continue;
            port_ = static_cast<unsigned short>(std::stoi(std::string{line->substr(at + listening.size())}));
            break;
        }
        if (port_ == 0) throw std::runtime_error("the hub printed no listening line");
        drain_ = std::thread([this] {
            while (child_.next_line(std::chrono::hours(24))) {
            }
        });
    }
    ~RunningHub() {
        ::kill(child_.pid(), SIGKILL);  // the hub has no orderly stop; its output then ends
        drain_.join();
    }
    RunningHub(const RunningHub&) = delete;
    RunningHub& operator=(const RunningHub&) = delete;

    unsigned short port() const { return port_; }
    pid_t pid() const { return child_.pid(); }

private:
    static std::vector<std::string> argv(const std::string& quorvex, const std::filesystem::path& config,
                                         const std::optional<std::filesystem::path>& home) {
        std::vector<std::string> args{quorvex, "--hub", "127.0.0.1:0", "--config", config.string()};
        return home ? with_own_home(*home, std::move(args)) : args;
    }

    testing::ChildProcess child_;
    unsigned short port_ = 0;
    std::thread drain_;
};

}  // namespace quorvex::bench
