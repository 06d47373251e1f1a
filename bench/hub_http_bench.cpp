// The built `quorvex --hub` beside an MCP server built with the official SDK's
// Streamable HTTP transport, in one run: sequential ping and tools/call on both
// (our whoami, its getMe answered once by a loopback fake Bot API reached through
// HTTPS_PROXY; the SDK server's echo), the same calls on our stdio mode, then 64
// concurrent sessions on each. Prints medians, ratios, calls per second, errors
// and the hub's resident memory (VmRSS, with its anonymous part RssAnon).
//
//   bench_hub_http_bench [QUORVEX_BINARY] [node] [--baseline OTHER_QUORVEX]
//   (node: the one pinned in tests/interop by default; a baseline, an earlier build say, gets a hub of
//   its own beside ours, measured in the same run, each step on ours and then on it; both quorvex binaries
//   run from copies made at the start, so the page cache favours neither)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fresh_copy.hpp"
#include "mcp/sse_parser.hpp"
#include "process_memory.hpp"
#include "running_hub.hpp"
#include "summary.hpp"
#include "support/child_process.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using quorvex::testing::ChildProcess;

namespace {

constexpr int sequential_calls = 1000;
constexpr int warm_up = 50;
constexpr int sessions = 64;
constexpr int calls_per_session = 500;
constexpr int memory_mark = 1000;  // calls after which the hub's memory is first read
constexpr std::string_view token = "7300001:AAbench-secret-token";

// A JSON-RPC message; a notification without an id.
Json request(std::optional<int> id, std::string method, Json params = Json::object()) {
    Json message{{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
    if (id) message["id"] = *id;
    return message;
}
const Json initialize = request(0, "initialize",
                                {{"protocolVersion", "2025-06-18"},
                                 {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "hub-bench"}, {"version", "1"}}}});
const Json initialized = request(std::nullopt, "notifications/initialized");

// The tools/call each server is measured with.
using ToolCall = std::function<Json(int)>;
const ToolCall whoami = [](int id) {
    return request(id, "tools/call", {{"name", "whoami"}, {"arguments", Json::object()}});
};
const ToolCall echo = [](int id) {
    return request(id, "tools/call", {{"name", "echo"}, {"arguments", {{"text", "hello"}}}});
};
const ToolCall ping = [](int id) { return request(id, "ping"); };

bool answered(const Json& answer) {
    return answer.is_object() && answer.contains("result") &&
           !(answer["result"].is_object() && answer["result"].value("isError", false));
}

// One MCP session on one keep-alive connection, as an SDK client sends it.
class HttpSession {
public:
    HttpSession(asio::any_io_executor executor, unsigned short port, std::string target)
        : stream_(std::move(executor)), port_(port), target_(std::move(target)) {}

    asio::awaitable<void> open() {
        co_await stream_.async_connect(asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), port_},
                                       asio::use_awaitable);
        stream_.socket().set_option(asio::ip::tcp::no_delay(true));
        const Json answer = co_await call(initialize);
        if (!answered(answer)) throw std::runtime_error("initialize failed: " + answer.dump());
        co_await post(initialized);
    }

    asio::awaitable<Json> call(Json message) {
        auto response = co_await post(message);
        if (auto id = response["Mcp-Session-Id"]; !id.empty()) session_ = std::string{id};
        if (response[http::field::content_type].starts_with("text/event-stream")) {
            quorvex::mcp::SseParser parser{response.body().size()};  // the whole body is at hand
            auto events = parser.feed(response.body());
            if (!events) co_return Json();
            for (const auto& data : *events) {
                Json answer = Json::parse(data, nullptr, false);
                if (answer.is_object() && answer.contains("id") && answer["id"] == message["id"]) co_return answer;
            }
            co_return Json();
        }
        co_return Json::parse(response.body(), nullptr, false);
    }

    // Ends the session as an SDK client does when it closes.
    asio::awaitable<void> close() { co_await exchange(http::verb::delete_, ""); }

private:
    // One request on the connection, with the headers an SDK client sends, and its answer.
    asio::awaitable<http::response<http::string_body>> exchange(http::verb verb, std::string body) {
        http::request<http::string_body> request{verb, target_, 11};
        request.set(http::field::host, fmt::format("127.0.0.1:{}", port_));
        if (verb == http::verb::post) {
            request.set(http::field::content_type, "application/json");
            request.set(http::field::accept, "application/json, text/event-stream");
        }
        if (!session_.empty()) {
            request.set("Mcp-Session-Id", session_);
            request.set("MCP-Protocol-Version", "2025-06-18");
        }
        request.body() = std::move(body);
        request.prepare_payload();
        co_await http::async_write(stream_, request, asio::use_awaitable);
        http::response<http::string_body> response;
        co_await http::async_read(stream_, buffer_, response, asio::use_awaitable);
        co_return response;
    }

    asio::awaitable<http::response<http::string_body>> post(const Json& message) {
        auto response = co_await exchange(http::verb::post, message.dump());
        co_return response;
    }

    beast::tcp_stream stream_;
    unsigned short port_;
    std::string target_;
    beast::flat_buffer buffer_;
    std::string session_;
};

using quorvex::bench::median;

// Median microseconds of one call after the warm-up; `send` answers a request.
template <class Send>
asio::awaitable<double> time_calls(Send send, const ToolCall& make) {
    int id = 1000;
    for (int i = 0; i < warm_up; ++i) {
        const Json answer = co_await send(make(++id));
        if (!answered(answer)) throw std::runtime_error("warm-up call failed: " + answer.dump());
    }
    std::vector<double> samples;
    samples.reserve(sequential_calls);
    for (int i = 0; i < sequential_calls; ++i) {
        const Json message = make(++id);
        const auto start = Clock::now();
        const Json answer = co_await send(message);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!answered(answer)) throw std::runtime_error("a call failed: " + answer.dump());
    }
    co_return median(std::move(samples));
}

template <class T>
T block_on(asio::awaitable<T> task) {
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return result.get();
}

struct Sequential {
    double ping_us;
    double tool_us;
};

Sequential sequential_http(unsigned short port, const std::string& target, const ToolCall& tool) {
    return block_on([](unsigned short to_port, std::string at, ToolCall call) -> asio::awaitable<Sequential> {
        HttpSession session{co_await asio::this_coro::executor, to_port, at};
        co_await session.open();
        auto send = [&session](Json m) { return session.call(std::move(m)); };
        const double ping_us = co_await time_calls(send, ping);
        const double tool_us = co_await time_calls(send, call);
        co_return Sequential{ping_us, tool_us};
    }(port, target, tool));
}

// Our stdio mode, one line per message. The reads block; each answer is
// awaited before the next request goes out.
Sequential sequential_stdio(ChildProcess& child) {
    auto exchange = [&child](Json message) -> asio::awaitable<Json> {
        const std::string line = message.dump() + "\n";
        if (::write(child.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("writing to stdio mode failed");
        if (!message.contains("id")) co_return Json();
        for (;;) {
            Json answer = Json::parse(child.read_line(), nullptr, false);
            if (answer.is_discarded()) throw std::runtime_error("stdio mode ended");
            if (answer.contains("id") && answer["id"] == message["id"]) co_return answer;
        }
    };
    return block_on([](auto send) -> asio::awaitable<Sequential> {
        co_await send(initialize);
        co_await send(initialized);
        const double ping_us = co_await time_calls(send, ping);
        const double tool_us = co_await time_calls(send, whoami);
        co_return Sequential{ping_us, tool_us};
    }(exchange));
}

using quorvex::bench::Memory;
using quorvex::bench::memory_of;

struct Concurrent {
    double calls_per_second;
    int errors;
    Memory at_mark;
    Memory at_end;
};

// "R KiB (A KiB anonymous)": VmRSS with its RssAnon.
std::string shown(const Memory& memory) {
    return fmt::format("{} KiB ({} KiB anonymous)", memory.rss_kib, memory.anon_kib);
}

// `sessions` sessions at once, each on its own connection, each making
// `calls_per_session` tool calls back to back.
Concurrent concurrent(unsigned short port, const std::string& target, const ToolCall& tool, pid_t server) {
    asio::io_context io;
    std::atomic<int> done_calls{0}, errors{0};
    Memory at_mark;  // written once, by the session that makes the marked call
    std::vector<std::future<void>> finished;
    const auto start = Clock::now();
    for (int s = 0; s < sessions; ++s) {
        finished.push_back(asio::co_spawn(
            asio::make_strand(io),
            [&, s]() -> asio::awaitable<void> {
                HttpSession session{co_await asio::this_coro::executor, port, target};
                co_await session.open();
                for (int i = 0; i < calls_per_session; ++i) {
                    const Json answer = co_await session.call(tool(s * calls_per_session + i + 1));
                    if (!answered(answer)) ++errors;
                    if (++done_calls == memory_mark) at_mark = memory_of(server);
                }
                co_await session.close();
            },
            asio::use_future));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& f : finished) {
        try {
            f.get();
        } catch (const std::exception& e) {
            ++errors;
            std::cerr << "a session failed: " << e.what() << "\n";
        }
    }
    return {done_calls / seconds, errors, at_mark, memory_of(server)};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    std::vector<std::string> positional;
    std::optional<std::string> baseline;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--baseline" && i + 1 < argc)
            baseline = fs::absolute(argv[++i]).string();
        else
            positional.emplace_back(arg);
    }
    const std::string given_quorvex =
        positional.size() > 0 ? positional[0] : (self.parent_path().parent_path() / "quorvex").string();
    const std::string node = positional.size() > 1 ? positional[1] : QUORVEX_NODE;
    // The source tree: as compiled (a relative path holds only from the build directory), else beside build/.
    fs::path source = fs::path(__FILE__).parent_path().parent_path();
    if (!fs::exists(source / "bench/hub_http_fake_bot_api.mjs"))
        source = self.parent_path().parent_path().parent_path();
    const std::string sdk_server = (source / "tests/interop/sdk_server.mjs").lexically_normal().string();
    const std::string fake_api = (source / "bench/hub_http_fake_bot_api.mjs").lexically_normal().string();

    std::string pattern = (fs::temp_directory_path() / "quorvex-hub-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;
    try {
        // The binaries compared run from copies made now, so the page cache favours neither.
        const std::string quorvex = quorvex::bench::fresh_copy(given_quorvex, work, "quorvex").string();
        if (baseline) baseline = quorvex::bench::fresh_copy(*baseline, work, "baseline").string();
        // Nothing leaves the machine: every Bot API request goes through the fake's loopback proxy.
        ChildProcess api{{node, fake_api, work.string(), std::string(token)}};
        const std::string proxy = api.read_line();
        const std::string ca = api.read_line();
        if (!proxy.starts_with("proxy http://127.0.0.1:") || !ca.starts_with("ca "))
            throw std::runtime_error("the fake Bot API did not start");
        for (const char* name : {"TELEGRAM_BOT_TOKEN", "TELEGRAM_AGENTS_FILE", "TELEGRAM_AGENT_1_TOKEN",
                                 "TELEGRAM_MCP_HTTP_ADDR", "XDG_CONFIG_HOME", "APPDATA", "NO_PROXY", "no_proxy"})
            ::unsetenv(name);
        ::setenv("HTTPS_PROXY", proxy.substr(6).c_str(), 1);
        ::setenv("SSL_CERT_FILE", ca.substr(3).c_str(), 1);
        ::setenv("HOME", work.c_str(), 1);
        ::setenv("NO_COLOR", "1", 1);
        const std::string config = (work / "agents.toml").string();
        std::ofstream{config} << fmt::format("[[agents]]\nname = \"bench\"\ntoken = \"{}\"\n", token);

        quorvex::bench::RunningHub hub{quorvex, config};
        std::optional<quorvex::bench::RunningHub> base;
        if (baseline) base.emplace(*baseline, config, work / "baseline-home");
        ChildProcess sdk{{node, sdk_server, "http", "sse"}};
        const unsigned short sdk_port = sdk.read_port();
        if (sdk_port == 0) throw std::runtime_error("the SDK server printed no port");
        Sequential stdio_row;
        {
            ChildProcess stdio{quorvex::bench::with_own_home(
                work / "stdio-home", {"sh", "-c", "exec \"$0\" --config \"$1\" 2>/dev/null", quorvex, config})};
            stdio_row = sequential_stdio(stdio);
        }
        const Sequential ours = sequential_http(hub.port(), "/mcp/bench", whoami);
        std::optional<Sequential> base_row;
        if (base) base_row = sequential_http(base->port(), "/mcp/bench", whoami);
        const Sequential theirs = sequential_http(sdk_port, "/mcp", echo);
        const Concurrent ours_many = concurrent(hub.port(), "/mcp/bench", whoami, hub.pid());
        std::optional<Concurrent> base_many;
        if (base) base_many = concurrent(base->port(), "/mcp/bench", whoami, base->pid());
        // A second round on fresh sessions: memory that keeps growing would show here.
        const Concurrent ours_again = concurrent(hub.port(), "/mcp/bench", whoami, hub.pid());
        const Concurrent theirs_many = concurrent(sdk_port, "/mcp", echo, 0);

        std::cout << fmt::format("{:<28} {:>12} {:>12} {:>12} {:>9} {:>11}\n", "median round trip", "hub (us)",
                                 "SDK (us)", "stdio (us)", "hub/SDK", "hub/stdio");
        const auto row = [](std::string_view name, double hub_us, double sdk_us, double stdio_us) {
            std::cout << fmt::format("{:<28} {:>12.1f} {:>12.1f} {:>12.1f} {:>9.3f} {:>11.2f}\n", name, hub_us, sdk_us,
                                     stdio_us, hub_us / sdk_us, hub_us / stdio_us);
        };
        row("ping", ours.ping_us, theirs.ping_us, stdio_row.ping_us);
        row("tools/call (whoami / echo)", ours.tool_us, theirs.tool_us, stdio_row.tool_us);
        if (base_row) {
            row("baseline ping", base_row->ping_us, theirs.ping_us, stdio_row.ping_us);
            row("baseline tools/call", base_row->tool_us, theirs.tool_us, stdio_row.tool_us);
        }
        std::cout << fmt::format("\n{} sessions x {} tools/call at once\n", sessions, calls_per_session);
        std::cout << fmt::format("  hub: {:>9.0f} calls/s, {} errors; hub memory {} after {} calls, {} after {}\n",
                                 ours_many.calls_per_second, ours_many.errors, shown(ours_many.at_mark), memory_mark,
                                 shown(ours_many.at_end), sessions * calls_per_session);
        std::cout << fmt::format("  hub, again: {:>9.0f} calls/s, {} errors; hub memory {} after {} more\n",
                                 ours_again.calls_per_second, ours_again.errors, shown(ours_again.at_end),
                                 sessions * calls_per_session);
        if (base_many)
            std::cout << fmt::format("  baseline hub: {:>9.0f} calls/s, {} errors; its memory {} after {} calls\n",
                                     base_many->calls_per_second, base_many->errors, shown(base_many->at_end),
                                     sessions * calls_per_session);
        std::cout << fmt::format("  SDK: {:>9.0f} calls/s, {} errors\n", theirs_many.calls_per_second,
                                 theirs_many.errors);
        std::cout << fmt::format("  hub/SDK calls per second: {:.1f}\n",
                                 ours_many.calls_per_second / theirs_many.calls_per_second);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
}
