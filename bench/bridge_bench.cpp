// What a bridge costs, measured on the built program as MCP clients run it:
// sequential tools/call round trips (list_chats, which needs no Telegram)
// through `quorvex --agent` and a running hub, next to the same calls over
// stdio mode; then the bridge's start-to-first-answer and its resident memory.
// Telegram is reached through a dead loopback proxy, so nothing leaves the machine.
//
//   bench_bridge_bench [path/to/quorvex]   (default: ../quorvex beside this program)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int calls = 500;
constexpr int warm_up = 30;
constexpr int starts = 15;

// A child with pipes on its standard input and output; standard error goes to a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& stderr_file) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("posix_spawn " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        close_input();
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            // A bridge ends by itself once its input is closed; anything else is stopped.
            for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    void send(const Json& message) {
        const std::string line = message.dump() + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("writing to the child");
    }
    // The next line of output, within 10 s.
    Json receive() {
        for (;;) {
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                Json line = Json::parse(pending_.substr(0, end));
                pending_.erase(0, end + 1);
                return line;
            }
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) throw std::runtime_error("no answer within 10 s");
            char buffer[65536];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the child's output ended");
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    Json call(const Json& request) {
        send(request);
        for (;;) {
            Json answer = receive();
            if (answer.contains("id") && answer["id"] == request["id"]) return answer;
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
};

Json request(int id, std::string method, Json params = Json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
}

void handshake(Child& child) {
    auto answer = child.call(request(0, "initialize",
                                     {{"protocolVersion", "2025-06-18"},
                                      {"capabilities", Json::object()},
                                      {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}));
    if (!answer.contains("result")) throw std::runtime_error("initialize failed: " + answer.dump());
    child.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
}

double median_us(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

Json list_chats(int id) { return request(id, "tools/call", {{"name", "list_chats"}, {"arguments", Json::object()}}); }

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

struct Memory {
    std::size_t rss_kib = 0;      // resident, shared library pages included
    std::size_t private_kib = 0;  // what this process alone holds
};

Memory memory_of(pid_t pid) {
    Memory memory;
    std::ifstream rollup{fmt::format("/proc/{}/smaps_rollup", pid)};
    for (std::string line; std::getline(rollup, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        if (name == "Rss") memory.rss_kib = std::stoul(line.substr(colon + 1));
        if (name == "Private_Clean" || name == "Private_Dirty") memory.private_kib += std::stoul(line.substr(colon + 1));
    }
    return memory;
}

std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    return acceptor.local_endpoint().port();
}

bool hub_answers(std::uint16_t port) {
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket{io};
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        const std::string get = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(get));
        boost::asio::streambuf answer;
        boost::system::error_code ec;
        boost::asio::read_until(socket, answer, "quorvex ", ec);
        return !ec;
    } catch (const std::exception&) {
        return false;
    }
}

// The same calls posted straight to the hub on one kept-alive connection, without a bridge:
// what the hub itself takes, so the bridge's share can be told apart.
class DirectClient {
public:
    explicit DirectClient(std::uint16_t port) : socket_(io_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        socket_.set_option(boost::asio::ip::tcp::no_delay(true));
        post(request(0, "initialize", {{"protocolVersion", "2025-06-18"},
                                       {"capabilities", Json::object()},
                                       {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}));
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

}  // namespace

int main(int argc, char** argv) {
    const fs::path binary =
        argc > 1 ? fs::absolute(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "quorvex";
    if (!fs::exists(binary)) {
        std::cerr << "no quorvex binary at " << binary << "\n";
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "quorvex-bridge-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    const fs::path home = pattern;
    const std::uint16_t port = free_port();
    const fs::path config = home / "agents.toml";
    std::ofstream{config} << fmt::format(
        "[server]\nhttp_addr = \"127.0.0.1:{}\"\n\n[[agents]]\nname = \"bench\"\ntoken = \"123456:AAbench-not-a-bot\"\n",
        port);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("QUORVEX_LOG", "error", 1);
    for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "http_proxy"})
        ::setenv(proxy, "http://127.0.0.1:9", 1);  // Telegram calls fail here, on this machine
    const fs::path log = home / "children.log";

    int status = 0;
    try {
        Child hub{{binary.string(), "--hub", fmt::format("127.0.0.1:{}", port), "--config", config.string()}, log};
        for (int i = 0; i < 200 && !hub_answers(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!hub_answers(port)) throw std::runtime_error("the hub did not come up");

        // The three peers take turns call by call, so a change in the machine's load hits each alike.
        std::vector<double> stdio_trips, bridge_trips, direct_trips;
        Memory stdio_memory, bridge_memory;
        {
            Child stdio{{binary.string(), "--config", config.string()}, log};
            Child bridge{{binary.string(), "--agent", "bench", "--config", config.string()}, log};
            handshake(stdio);
            handshake(bridge);
            DirectClient direct{port};
            for (int i = 1; i <= warm_up + calls; ++i) {
                const Json call = list_chats(i);
                const double s = timed([&] { check(stdio.call(call)); });
                const double b = timed([&] { check(bridge.call(call)); });
                const double d = timed([&] { direct.call(call); });
                if (i <= warm_up) continue;
                stdio_trips.push_back(s);
                bridge_trips.push_back(b);
                direct_trips.push_back(d);
            }
            stdio_memory = memory_of(stdio.pid());
            bridge_memory = memory_of(bridge.pid());
        }
        std::vector<double> bridge_starts, stdio_starts;
        for (int i = 0; i < starts; ++i) {
            for (bool through_hub : {false, true}) {
                const auto start = Clock::now();
                std::vector<std::string> args{binary.string(), "--config", config.string()};
                if (through_hub) args.insert(args.begin() + 1, {"--agent", "bench"});
                Child child{args, log};
                handshake(child);
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                (through_hub ? bridge_starts : stdio_starts).push_back(us);
            }
        }

        const double stdio_us = median_us(stdio_trips), bridge_us = median_us(bridge_trips);
        std::cout << fmt::format("tools/call list_chats, median of {} sequential calls, the peers interleaved:\n", calls)
                  << fmt::format("  stdio mode            {:8.1f} us\n", stdio_us)
                  << fmt::format("  bridge + hub          {:8.1f} us   ({:.2f}x stdio; goal <= 1.5x)\n", bridge_us,
                                 bridge_us / stdio_us)
                  << fmt::format("  hub alone (HTTP)      {:8.1f} us   (the same call posted to the hub, no bridge)\n",
                                 median_us(direct_trips))
                  << fmt::format("start to the initialize answer, median of {} starts:\n", starts)
                  << fmt::format("  stdio mode            {:8.1f} ms\n", median_us(stdio_starts) / 1000)
                  << fmt::format("  bridge (hub running)  {:8.1f} ms\n", median_us(bridge_starts) / 1000)
                  << "memory after the calls (resident / private to the process):\n"
                  << fmt::format("  stdio mode            {:8} KiB / {} KiB\n", stdio_memory.rss_kib,
                                 stdio_memory.private_kib)
                  << fmt::format("  bridge                {:8} KiB / {} KiB\n", bridge_memory.rss_kib,
                                 bridge_memory.private_kib);
    } catch (const std::exception& e) {
        std::cerr << "bench failed: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}
