// What a bridge costs, measured on the built program as MCP clients run it:
// sequential tools/call round trips (list_chats, which needs no Telegram)
// through `quorvex --agent` and a running hub, next to the same calls over
// stdio mode; then the bridge's start-to-first-answer and its resident memory.
// Telegram is reached through a dead loopback proxy, so nothing leaves the machine.
//
// Also the CPU each process spent per call (all its threads, from the scheduler's own count),
// which the machine's load hardly moves.
//
//   bench_bridge_bench [path/to/quorvex] [--baseline path/to/other/quorvex]
//   (default: ../quorvex beside this program; a baseline's bridge joins the same run, against the same hub)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fresh_copy.hpp"
#include "process_cpu.hpp"
#include "process_memory.hpp"
#include "running_hub.hpp"
#include "stdio_mcp.hpp"
#include "summary.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int calls = 500;
constexpr int warm_up = 30;
constexpr int starts = 15;
constexpr std::string_view token = "123456:AAbench-not-a-bot";

struct Memory {
    std::size_t rss_kib = 0;      // resident, shared library pages included
    std::size_t anon_kib = 0;     // of it, the anonymous pages: the page cache plays no part in them
    std::size_t private_kib = 0;  // what this process alone holds
};

namespace bench = quorvex::bench;
namespace testing = quorvex::testing;
using bench::ChildProcess;
using bench::list_chats;

Memory memory_of(pid_t pid) {
    const auto memory = bench::memory_of(pid);
    return {memory.rss_kib, memory.anon_kib, bench::rollup_kib(pid, {"Private_Clean", "Private_Dirty"})};
}

// A child whose standard error goes to the benchmark's log; a bridge ends by itself once its input is closed.
testing::ChildOptions child_options(const fs::path& log) {
    return {.stderr_path = log.string(), .grace = std::chrono::seconds(1)};
}

using bench::median;

void check(const Json& answer) {
    if (!answer.contains("result") && !answer.contains("error")) throw std::runtime_error("bad answer");
}

// One timed call, in microseconds.
template <typename Call>
double timed(Call&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The same calls posted straight to the hub on one kept-alive connection, without a bridge:
// what the hub itself takes, so the bridge's share can be told apart.
class DirectClient {
public:
    explicit DirectClient(std::uint16_t port) : socket_(io_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        socket_.set_option(boost::asio::ip::tcp::no_delay(true));
        post(bench::initialize_request());
        post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    void call(const Json& message) {
        if (post(message) != 200) throw std::runtime_error("the hub refused a direct call");
    }

private:
    unsigned post(const Json& message) {
        namespace http = boost::beast::http;
        http::request<http::string_body> out{http::verb::post, "/mcp?agent=bench", 11};
        out.set(http::field::host, "127.0.0.1");
        out.set(http::field::content_type, "application/json");
        out.set(http::field::accept, "application/json, text/event-stream");
        if (session_) out.set("Mcp-Session-Id", *session_);
        out.set("MCP-Protocol-Version", "2025-06-18");
        out.body() = message.dump();
        out.prepare_payload();
        http::write(socket_, out);
        http::response<http::string_body> in;
        http::read(socket_, buffer_, in);
        if (auto id = in.find("Mcp-Session-Id"); id != in.end()) session_ = std::string{id->value()};
        return in.result_int();
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    std::optional<std::string> session_;
};

std::string memory_line(std::string_view peer, const Memory& memory) {
    return fmt::format("  {:<21} {:8} KiB / {} KiB / {} KiB\n", peer, memory.rss_kib, memory.anon_kib,
                       memory.private_kib);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path binary = fs::canonical("/proc/self/exe").parent_path().parent_path() / "quorvex";
    std::optional<fs::path> baseline;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--baseline" && i + 1 < argc)
            baseline = fs::absolute(argv[++i]);
        else
            binary = fs::absolute(argv[i]);
    }
    for (const auto& path : {std::optional<fs::path>{binary}, baseline}) {
        if (path && !fs::exists(*path)) {
            std::cerr << "no quorvex binary at " << *path << "\n";
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "quorvex-bridge-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    const fs::path home = pattern;
    bench::bench_environment(home, std::string{bench::dead_proxy});  // Telegram calls fail here, on this machine
    const fs::path log = home / "children.log";
    // The binaries compared run from copies made now, so the page cache favours neither.
    const std::optional<fs::path> baseline_given = baseline;
    binary = bench::fresh_copy(binary, home, "quorvex");
    if (baseline) baseline = bench::fresh_copy(*baseline, home, "baseline");

    int status = 0;
    try {
        const fs::path hub_config = home / "hub.toml";
        bench::write_agent_config(hub_config, "bench", token);
        bench::RunningHub hub{binary.string(), hub_config};
        const std::uint16_t port = hub.port();
        ::setenv("QUORVEX_LOG", "error", 1);  // for the bridges and stdio mode; the hub's port came from its log
        // What the bridges and stdio mode read: the same agent, and the hub's address.
        const fs::path config = home / "agents.toml";
        bench::write_agent_config(config, "bench", token, port);

        // The three peers take turns call by call, so a change in the machine's load hits each alike.
        std::vector<double> stdio_trips, bridge_trips, direct_trips, baseline_trips;
        Memory stdio_memory, bridge_memory, baseline_memory;
        struct CpuPerCall {
            double stdio = 0, bridge = 0, hub = 0, baseline = 0;  // microseconds
        } cpu;
        {
            ChildProcess stdio{bench::with_own_home(home / "stdio-home",
                                                    {binary.string(), "--config", config.string()}),
                               child_options(log)};
            ChildProcess bridge{{binary.string(), "--agent", "bench", "--config", config.string()}, child_options(log)};
            std::optional<ChildProcess> other;
            if (baseline)
                other.emplace(std::vector<std::string>{baseline->string(), "--agent", "bench", "--config",
                                                       config.string()},
                              child_options(log));
            bench::handshake(stdio);
            bench::handshake(bridge);
            if (other) bench::handshake(*other);
            DirectClient direct{port};
            CpuPerCall before;
            for (int i = 1; i <= warm_up + calls; ++i) {
                if (i == warm_up + 1)
                    before = {bench::cpu_ms(stdio.pid()), bench::cpu_ms(bridge.pid()), bench::cpu_ms(hub.pid()),
                              other ? bench::cpu_ms(other->pid()) : 0};
                const Json call = list_chats(i);
                const double s = timed([&] { check(bench::call(stdio, call)); });
                const double b = timed([&] { check(bench::call(bridge, call)); });
                const double d = timed([&] { direct.call(call); });
                const double o = other ? timed([&] { check(bench::call(*other, call)); }) : 0;
                if (i <= warm_up) continue;
                stdio_trips.push_back(s);
                bridge_trips.push_back(b);
                direct_trips.push_back(d);
                if (other) baseline_trips.push_back(o);
            }
            // The hub served the bridges' calls and the direct ones alike: its figure is per call it served.
            const double served = calls * (2.0 + (other ? 1 : 0));
            cpu = {(bench::cpu_ms(stdio.pid()) - before.stdio) * 1000 / calls,
                   (bench::cpu_ms(bridge.pid()) - before.bridge) * 1000 / calls,
                   (bench::cpu_ms(hub.pid()) - before.hub) * 1000 / served,
                   other ? (bench::cpu_ms(other->pid()) - before.baseline) * 1000 / calls : 0};
            stdio_memory = memory_of(stdio.pid());
            bridge_memory = memory_of(bridge.pid());
            if (other) baseline_memory = memory_of(other->pid());
        }
        std::vector<double> bridge_starts, stdio_starts;
        for (int i = 0; i < starts; ++i) {
            for (bool through_hub : {false, true}) {
                const auto start = Clock::now();
                std::vector<std::string> args{binary.string(), "--config", config.string()};
                if (through_hub) args.insert(args.begin() + 1, {"--agent", "bench"});
                if (!through_hub) args = bench::with_own_home(home / "stdio-home", std::move(args));
                ChildProcess child{args, child_options(log)};
                bench::handshake(child);
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                (through_hub ? bridge_starts : stdio_starts).push_back(us);
            }
        }

        const double stdio_us = median(stdio_trips), bridge_us = median(bridge_trips);
        std::cout << fmt::format("tools/call list_chats, median of {} sequential calls, the peers interleaved:\n",
                                 calls)
                  << fmt::format("  stdio mode            {:8.1f} us\n", stdio_us)
                  << fmt::format("  bridge + hub          {:8.1f} us   ({:.2f}x stdio; goal <= 1.5x)\n", bridge_us,
                                 bridge_us / stdio_us)
                  << fmt::format("  hub alone (HTTP)      {:8.1f} us   (the same call posted to the hub, no bridge)\n",
                                 median(direct_trips))
                  << (baseline ? fmt::format("  baseline bridge + hub {:8.1f} us   ({})\n", median(baseline_trips),
                                             baseline_given->string())
                               : std::string{})
                  << "CPU per call (all threads):\n"
                  << fmt::format("  stdio mode            {:8.1f} us\n", cpu.stdio)
                  << fmt::format("  bridge                {:8.1f} us\n", cpu.bridge)
                  << (baseline ? fmt::format("  baseline bridge       {:8.1f} us\n", cpu.baseline) : std::string{})
                  << fmt::format("  hub, per call served  {:8.1f} us\n", cpu.hub)
                  << fmt::format("start to the initialize answer, median of {} starts:\n", starts)
                  << fmt::format("  stdio mode            {:8.1f} ms\n", median(stdio_starts) / 1000)
                  << fmt::format("  bridge (hub running)  {:8.1f} ms\n", median(bridge_starts) / 1000)
                  << "memory after the calls (resident, VmRSS / anonymous, RssAnon / private to the process):\n"
                  << memory_line("stdio mode", stdio_memory) << memory_line("bridge", bridge_memory)
                  << (baseline ? memory_line("baseline bridge", baseline_memory) : std::string{});
    } catch (const std::exception& e) {
        std::cerr << "bench failed: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
