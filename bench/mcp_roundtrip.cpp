// The built quorvex binary in stdio mode as its MCP client sees it, beside the
// official SDK's stdio server and a floor server (one thread answering each read
// with one write), interleaved round by round in one run. Per server: the ping
// median with the SDK's client and with this program's client, the time from
// start to the initialize answer, RSS, and the rate of 100,000 pings written
// without waiting (with RSS at the end of the burst, its peak, and a second later).
//
//   bench_mcp_roundtrip [--quorvex PATH] [--baseline PATH] [--node PATH] [--rounds N]
//
// --baseline adds another quorvex binary (an earlier build, say) to the same run; both run from
// copies made at the start, so the page cache favours neither, and each RSS figure comes with its
// anonymous part (RssAnon). --node defaults to the Node pinned in tests/interop (npm ci there).
// quorvex gets a fake bot token and a proxy at a dead loopback port, so its
// poller never reaches the Bot API; run the benchmark inside `unshare -rn` as well.
// The program also serves as the floor server: bench_mcp_roundtrip --floor.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fresh_copy.hpp"
#include "process_memory.hpp"
#include "summary.hpp"
#include "support/child_process.hpp"

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int ping_calls = 2000;
constexpr int ping_warm_up = 200;
constexpr int burst_pings = 100000;
constexpr auto read_timeout = std::chrono::seconds(30);

// ---- the floor server ----

// The id member's JSON text, found without parsing the rest (the floor does the least a server can).
std::string_view id_text(std::string_view line) {
    const auto key = line.find("\"id\":");
    if (key == std::string_view::npos) return {};
    auto value = line.substr(key + 5);
    const auto end = value.find_first_of(",}");
    return value.substr(0, end);
}

int serve_floor() {
    std::string pending;
    std::string out;
    char chunk[65536];
    for (;;) {
        const auto n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) return 0;
        pending.append(chunk, static_cast<std::size_t>(n));
        out.clear();
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            const std::string_view line{pending.data() + start, end - start};
            start = end + 1;
            const auto id = id_text(line);
            if (id.empty()) continue;  // a notification
            if (line.find("\"initialize\"") != std::string_view::npos) {
                out += fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"protocolVersion":"2025-06-18",)"
                                   R"("capabilities":{{}},"serverInfo":{{"name":"floor","version":"1"}}}}}})",
                                   id);
            } else {
                out += fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{}}}})", id);
            }
            out.push_back('\n');
        }
        pending.erase(0, start);
        if (!out.empty() && ::write(1, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return 1;
    }
}

// ---- the client side ----

using quorvex::bench::load_average;
using quorvex::bench::median;
using quorvex::bench::memory_of;
using quorvex::testing::ChildOptions;
using quorvex::testing::ChildProcess;

// A server process; its standard error is discarded unless BENCH_SERVER_STDERR names a file for it.
// It should end on its own once its input has ended; a stuck one is killed.
ChildProcess start_server(const std::vector<std::string>& argv) {
    const char* log = ::getenv("BENCH_SERVER_STDERR");
    return ChildProcess{argv, ChildOptions{.stderr_path = log ? log : "/dev/null", .grace = std::chrono::seconds(2)}};
}

// The next line the server wrote; throws when it ended or was silent too long.
std::string_view read_line(ChildProcess& server) {
    const auto line = server.next_line(read_timeout);
    if (!line) throw std::runtime_error("the server ended");
    return *line;
}

// Reads until `lines` results have arrived; the time the last one came.
Clock::time_point count_results(ChildProcess& server, int lines) {
    for (int seen = 0; seen < lines; ++seen) {
        const auto line = read_line(server);
        if (line.find(R"("result")") == std::string_view::npos)
            throw std::runtime_error("an answer that is not a result: " + std::string{line});
    }
    return Clock::now();
}

double mb(std::size_t kib) { return static_cast<double>(kib) / 1024.0; }

std::string ping_line(long id) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})"
                       "\n",
                       id);
}

const std::string initialize_line =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
const std::string initialized_line = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                     "\n";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One server's figures of one round.
using Figures = std::map<std::string, double>;

Figures measure_with_own_client(const std::vector<std::string>& argv) {
    Figures f;
    const auto started = Clock::now();
    ChildProcess server = start_server(argv);
    server.write(initialize_line);
    const Json answer = Json::parse(read_line(server), nullptr, false);
    f["start"] = micros(Clock::now() - started) / 1000;
    if (!answer.contains("result")) throw std::runtime_error("initialize failed: " + answer.dump());
    server.write(initialized_line);

    long id = 0;
    std::vector<double> samples;
    samples.reserve(ping_calls);
    for (int i = 0; i < ping_warm_up + ping_calls; ++i) {
        const auto line = ping_line(++id);
        const auto start = Clock::now();
        server.write(line);
        const auto answer_line = read_line(server);
        if (i >= ping_warm_up) samples.push_back(micros(Clock::now() - start));
        if (answer_line.find(R"("result")") == std::string_view::npos)
            throw std::runtime_error("a ping failed: " + std::string{answer_line});
    }
    f["ping"] = median(std::move(samples));
    const auto after_pings = memory_of(server.pid());
    f["rss"] = mb(after_pings.rss_kib);
    f["anon"] = mb(after_pings.anon_kib);

    std::string burst;
    burst.reserve(burst_pings * 40);
    for (int i = 0; i < burst_pings; ++i) burst += ping_line(++id);
    const auto burst_start = Clock::now();
    std::thread writer([&] { server.write(burst); });
    const auto last = count_results(server, burst_pings);
    writer.join();
    f["rate"] = burst_pings / (micros(last - burst_start) / 1e6);
    const auto at_burst_end = memory_of(server.pid());
    f["rss_burst"] = mb(at_burst_end.rss_kib);
    f["anon_burst"] = mb(at_burst_end.anon_kib);
    f["peak"] = mb(at_burst_end.peak_kib);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto a_second_later = memory_of(server.pid());
    f["rss_after"] = mb(a_second_later.rss_kib);
    f["anon_after"] = mb(a_second_later.anon_kib);
    return f;
}

double sdk_client_ping(const std::string& node, const std::string& driver, const std::vector<std::string>& argv) {
    std::vector<std::string> command{node, driver, std::to_string(ping_calls), std::to_string(ping_warm_up)};
    command.insert(command.end(), argv.begin(), argv.end());
    ChildProcess client = start_server(command);
    client.close_input();
    const Json result = Json::parse(read_line(client), nullptr, false);
    if (!result.contains("median_us")) throw std::runtime_error("the SDK client failed");
    return result["median_us"].get<double>();
}

struct Peer {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::vector<double>> samples;  // per figure, one value per round

    double figure(const std::string& key) const {
        const auto it = samples.find(key);
        return it == samples.end() ? 0 : median(it->second);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    if (argc >= 2 && std::string_view{argv[1]} == "--floor") return serve_floor();

    std::string quorvex = (self.parent_path() / "../quorvex").lexically_normal().string();
    std::string baseline;
    std::string node = QUORVEX_NODE;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option{argv[i]};
        if (option == "--quorvex")
            quorvex = argv[i + 1];
        else if (option == "--baseline")
            baseline = argv[i + 1];
        else if (option == "--node")
            node = argv[i + 1];
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::cerr << "usage: bench_mcp_roundtrip [--quorvex PATH] [--baseline PATH] [--node PATH] [--rounds N]\n";
            return 2;
        }
    }
    const fs::path source = fs::path(QUORVEX_SOURCE_DIR) / "bench";
    const std::string sdk_server = (source / "../tests/interop/sdk_server.mjs").lexically_normal().string();
    const std::string driver = (source / "sdk_ping.mjs").lexically_normal().string();

    // quorvex's environment: one agent with a fake token, whose poller only ever meets a dead proxy.
    const fs::path home = fs::temp_directory_path() / fmt::format("quorvex-bench-{}", ::getpid());
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("TELEGRAM_BOT_TOKEN", "123456789:bench-fake-token-never-valid", 1);
    for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"})
        ::setenv(proxy, "http://127.0.0.1:9", 1);
    ::setenv("NO_COLOR", "1", 1);
    ::signal(SIGPIPE, SIG_IGN);
    // The binaries compared run from copies made now, so the page cache favours neither.
    try {
        quorvex = quorvex::bench::fresh_copy(quorvex, home, "quorvex").string();
        if (!baseline.empty()) baseline = quorvex::bench::fresh_copy(baseline, home, "baseline").string();
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        fs::remove_all(home);
        return 1;
    }

    std::vector<Peer> peers{{"quorvex", {quorvex}, {}},
                            {"SDK server", {node, sdk_server, "stdio"}, {}},
                            {"floor", {self.string(), "--floor"}, {}}};
    if (!baseline.empty()) peers.push_back({"baseline", {baseline}, {}});
    const std::string load_before = load_average();
    try {
        for (int round = 0; round < rounds; ++round) {
            for (auto& peer : peers) {
                try {
                    for (auto& [key, value] : measure_with_own_client(peer.argv)) peer.samples[key].push_back(value);
                    peer.samples["sdk_ping"].push_back(sdk_client_ping(node, driver, peer.argv));
                } catch (const std::exception& e) {
                    throw std::runtime_error(fmt::format("{}: {}", peer.name, e.what()));
                }
            }
            std::cerr << fmt::format("round {} of {} done\n", round + 1, rounds);
        }
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        fs::remove_all(home);
        return 1;
    }
    fs::remove_all(home);

    std::cout << fmt::format("load average before: {}\nload average after:  {}\nmedians of {} rounds\n\n", load_before,
                             load_average(), rounds);
    struct Row {
        std::string key, label, format;
    };
    const Row rows[] = {
        {"sdk_ping", "ping, SDK client (us)", "{:>12.1f}"},
        {"ping", "ping, C++ client (us)", "{:>12.1f}"},
        {"start", "start to initialize answer (ms)", "{:>12.1f}"},
        {"rss", "RSS after the pings (MB)", "{:>12.1f}"},
        {"anon", "  of it anonymous, RssAnon (MB)", "{:>12.1f}"},
        {"rate", "pipelined (answers/s)", "{:>12.0f}"},
        {"rss_burst", "RSS at the end of the burst (MB)", "{:>12.1f}"},
        {"anon_burst", "  of it anonymous (MB)", "{:>12.1f}"},
        {"peak", "peak RSS (MB)", "{:>12.1f}"},
        {"rss_after", "RSS 1 s after the burst (MB)", "{:>12.1f}"},
        {"anon_after", "  of it anonymous (MB)", "{:>12.1f}"},
    };
    std::cout << fmt::format("{:<34}", "");
    for (const auto& peer : peers) std::cout << fmt::format("{:>12}", peer.name);
    std::cout << fmt::format("{:>14}\n", "quorvex/SDK");
    for (const auto& row : rows) {
        std::cout << fmt::format("{:<34}", row.label);
        for (const auto& peer : peers) std::cout << fmt::format(fmt::runtime(row.format), peer.figure(row.key));
        std::cout << fmt::format("{:>14.2f}\n", peers[0].figure(row.key) / peers[1].figure(row.key));
    }
    std::cout << fmt::format("\nping with the SDK client, quorvex/floor: {:.2f}\n",
                             peers[0].figure("sdk_ping") / peers[2].figure("sdk_ping"));
    return 0;
}
