// What the bridge an MCP client starts costs on its own, beside mcp-remote (the
// stdio-to-HTTP bridge MCP users install from npm) relaying to the same running hub:
// the time from spawning it to the initialize answer on its standard output, the
// CPU time it used until then (all threads; a figure the machine's load hardly moves),
// and its resident memory (VmRSS, the peak VmHWM, the anonymous part RssAnon, and the private dirty
// part: what one more instance adds, as the clean pages of the program and its libraries are shared) after
// initialize and one tools/call (list_chats, which needs no Telegram). Every round starts, in turn:
//   - `quorvex --agent bench`: as MCP clients are set up, it loads the configuration
//     and probes the hub at its http_addr before relaying;
//   - `quorvex --connect http://127.0.0.1:P/mcp?agent=bench`: no configuration, no probe;
//   - mcp-remote on the Node pinned in tests/interop, with `--allow-http` and a fresh
//     configuration directory (MCP_REMOTE_CONFIG_DIR).
// One hub serves all three; its Bot API requests go to a dead loopback proxy, so
// nothing leaves the machine. Run it in a private network namespace all the same:
//
//   unshare -rn sh -c 'ip link set lo up && exec build/bench/bench_bridge_cost_bench [--rounds N]'
//
// Options: --quorvex PATH, --node PATH, --mcp-remote PATH (defaults: ../quorvex beside this
// program, and the Node and mcp-remote installed by npm ci in tests/interop); --baseline PATH
// adds the `--agent` bridge of another quorvex binary (an earlier build, say) to the same run. Both
// quorvex binaries run from copies made at the start, so the page cache favours neither.
// The first round warms the page cache and is not counted.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fresh_copy.hpp"
#include "process_cpu.hpp"
#include "process_memory.hpp"
#include "running_hub.hpp"
#include "stdio_mcp.hpp"
#include "summary.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace bench = quorvex::bench;
namespace fs = std::filesystem;
using bench::ChildProcess;
using bench::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view agent = "bench";
constexpr std::string_view token = "123456:AAbench-not-a-bot";
constexpr std::string_view usage =
    "usage: bench_bridge_cost_bench [--quorvex PATH] [--node PATH] [--mcp-remote PATH] [--baseline PATH] "
    "[--rounds N]\n";
constexpr std::size_t shown_errors = 4000;  // bytes of the bridges' standard error shown when a run fails

// One start of one bridge.
struct Sample {
    double start_ms = 0;
    double cpu_ms = 0;  // CPU time used up to the initialize answer
    double rss_mb = 0;
    double peak_mb = 0;
    double anon_mb = 0;   // of the RSS, the anonymous pages (RssAnon): the page cache plays no part in them
    double dirty_mb = 0;  // of the RSS, what one more instance adds
};

Sample measure(const std::vector<std::string>& argv, const fs::path& log) {
    const auto started = Clock::now();
    // A bridge ends by itself once its input is closed; one that does not is killed after a while.
    ChildProcess bridge{argv,
                        quorvex::testing::ChildOptions{.stderr_path = log.string(), .grace = std::chrono::seconds(2)}};
    const Json initialized = bench::call(bridge, bench::initialize_request());
    Sample sample;
    sample.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    sample.cpu_ms = bench::cpu_ms(bridge.pid());
    if (!initialized.contains("result")) throw std::runtime_error("initialize failed: " + initialized.dump());
    bench::send_initialized(bridge);
    const Json listed = bench::call(bridge, bench::list_chats(1));
    if (!listed.contains("result")) throw std::runtime_error("tools/call failed: " + listed.dump());
    const auto memory = bench::memory_of(bridge.pid());
    sample.rss_mb = static_cast<double>(memory.rss_kib) / 1024;
    sample.peak_mb = static_cast<double>(memory.peak_kib) / 1024;
    sample.anon_mb = static_cast<double>(memory.anon_kib) / 1024;
    sample.dirty_mb = static_cast<double>(bench::rollup_kib(bridge.pid(), {"Private_Dirty"})) / 1024;
    return sample;
}

struct Peer {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::vector<double>> samples;  // per figure, one value per counted round

    double figure(const std::string& key) const {
        const auto it = samples.find(key);
        return it == samples.end() ? 0 : bench::median(it->second);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    std::string quorvex = (self.parent_path() / "../quorvex").lexically_normal().string();
    std::string node = QUORVEX_NODE;
    std::string baseline;
    std::string mcp_remote = (fs::path(QUORVEX_SOURCE_DIR) / "tests/interop/node_modules/.bin/mcp-remote").string();
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option{argv[i]};
        if (option == "--quorvex")
            quorvex = argv[i + 1];
        else if (option == "--node")
            node = argv[i + 1];
        else if (option == "--mcp-remote")
            mcp_remote = argv[i + 1];
        else if (option == "--baseline")
            baseline = argv[i + 1];
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (argc % 2 == 0) {  // an option without its value
        std::cerr << usage;
        return 2;
    }
    for (const auto& program : {quorvex, node, mcp_remote, baseline}) {
        if (!program.empty() && !fs::exists(program)) {
            std::cerr << "no " << program << " (build quorvex; run npm ci in tests/interop)\n";
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);

    const quorvex::testing::TempDir home;
    bench::bench_environment(home.path(), std::string{bench::dead_proxy});
    ::setenv("MCP_REMOTE_CONFIG_DIR", (home / "mcp-remote").c_str(), 1);
    const fs::path log = home / "bridges.log";
    // The binaries compared run from copies made now, so the page cache favours neither.
    quorvex = bench::fresh_copy(quorvex, home.path(), "quorvex").string();
    if (!baseline.empty()) baseline = bench::fresh_copy(baseline, home.path(), "baseline").string();
    try {
        const fs::path hub_config = home / "hub.toml";
        bench::write_agent_config(hub_config, agent, token);
        const bench::RunningHub hub{quorvex, hub_config};
        // What an `--agent` bridge reads: the same agent, and where its hub listens.
        const fs::path bridge_config = home / "agents.toml";
        bench::write_agent_config(bridge_config, agent, token, hub.port());
        const std::string origin = fmt::format("http://127.0.0.1:{}", hub.port());

        std::vector<Peer> peers{
            {"--agent", {quorvex, "--agent", std::string{agent}, "--config", bridge_config.string()}, {}},
            {"--connect", {quorvex, "--connect", fmt::format("{}/mcp?agent={}", origin, agent)}, {}},
            {"mcp-remote", {node, mcp_remote, fmt::format("{}/mcp/{}", origin, agent), "--allow-http"}, {}},
        };
        if (!baseline.empty())
            peers.push_back(
                {"baseline", {baseline, "--agent", std::string{agent}, "--config", bridge_config.string()}, {}});
        const std::string load_before = bench::load_average();
        for (int round = 0; round <= rounds; ++round) {
            for (auto& peer : peers) {
                Sample sample;
                try {
                    sample = measure(peer.argv, log);
                } catch (const std::exception& e) {
                    throw std::runtime_error(fmt::format("{}: {}", peer.name, e.what()));
                }
                if (round == 0) continue;  // the warm-up
                peer.samples["start"].push_back(sample.start_ms);
                peer.samples["cpu"].push_back(sample.cpu_ms);
                peer.samples["rss"].push_back(sample.rss_mb);
                peer.samples["peak"].push_back(sample.peak_mb);
                peer.samples["anon"].push_back(sample.anon_mb);
                peer.samples["dirty"].push_back(sample.dirty_mb);
            }
        }

        std::cout << fmt::format("load average before: {}\nload average after:  {}\nmedians of {} rounds\n\n",
                                 load_before, bench::load_average(), rounds);
        const Peer& remote = peers[2];
        std::cout << fmt::format("{:<34}", "");
        for (const auto& peer : peers) std::cout << fmt::format("{:>12}", peer.name);
        std::cout << fmt::format("{:>16}{:>16}\n", "agent/remote", "connect/remote");
        const std::pair<std::string, std::string> rows[] = {
            {"start", "start to initialize answer (ms)"},    {"cpu", "CPU time until that answer (ms)"},
            {"rss", "RSS after a tools/call (MB)"},          {"peak", "peak RSS, VmHWM (MB)"},
            {"anon", "anonymous part of RSS, RssAnon (MB)"}, {"dirty", "private dirty part of it (MB)"},
        };
        for (const auto& [key, label] : rows) {
            std::cout << fmt::format("{:<34}", label);
            for (const auto& peer : peers) std::cout << fmt::format("{:>12.1f}", peer.figure(key));
            std::cout << fmt::format("{:>16.3f}{:>16.3f}\n", peers[0].figure(key) / remote.figure(key),
                                     peers[1].figure(key) / remote.figure(key));
        }
        std::cout << "\ngoal: the bridge's start and RSS at most 0.1x mcp-remote's\n";
    } catch (const std::exception& e) {
        // The bridges' standard error goes with the temporary directory: its end is shown here.
        std::ifstream in{log};
        const std::string errors{std::istreambuf_iterator<char>(in), {}};
        std::cerr << "the bridges' standard error, its end:\n"
                  << errors.substr(errors.size() - std::min(errors.size(), shown_errors))
                  << "\nbenchmark failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
