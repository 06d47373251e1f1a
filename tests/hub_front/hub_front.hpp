/*
 * Runs the hub front against a real socket so tests can drive it as an outside client would. SetUp
 * installs the fake getMe answer. start binds a free port, builds the registry, spawns serve_hub
 * on io_, runs io_ on two threads and waits until /health answers. Tests then call send, mcp_post
 * or whoami_at, each on its own blocking connection, and read the client table through client_ids.
 * TearDown stops io_ and joins the threads.
 */
#pragma once
// The hub's HTTP front served for real on 127.0.0.1 by two threads: agents
// alice and bob (primary bob) whose bots answer getMe from a loopback fake Bot
// API, and a blocking client that speaks HTTP/1.1 to it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "hub_front/serve_hub.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "registry/registry.hpp"
#include "support/fake_bot_api.hpp"
#include "support/mcp_requests.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex::testing {

namespace hub_front {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// What a test compares of one response. A header the response lacks is left as an empty string,
// because Beast's field lookup gives an empty value for an absent field.
struct Reply {
    unsigned status = 0;
    std::string allow;
    std::string content_type;
    std::string content_length;
    std::string session;
    std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every log event while it lives.
struct Recorded {
    log::Level level;
    std::string target;
    std::string message;
};

class LogRecorder {
public:
    std::vector<Recorded> events() {
        std::scoped_lock lock{mutex_};
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<Recorded> events_;
    // Declared after mutex_ and events_. Members are destroyed in reverse order, so the guard goes
    // before the vector and mutex its callback uses.
    log::ObserverGuard guard_{[this](const log::Event& e) {
        std::scoped_lock lock{mutex_};
        events_.push_back({e.level, e.target, e.message});
    }};
};

// Builds one agent per name, in order, with the token "<n*111>:token-of-<name>", where n counts
// from 1. So alice gets "111:token-of-alice" and bob gets "222:token-of-bob". Each name is
// dereferenced after parsing, so it must be a valid agent id.
inline Config agents_config(const std::vector<std::string>& names, std::optional<std::string> primary) {
    Config config;
    int n = 0;
    for (const auto& name : names)
        config.agents.push_back(
            AgentConfig{*AgentId::parse(name), fmt::format("{}:token-of-{}", ++n * 111, name), {}, {}, {}});
    if (primary) config.primary = *AgentId::parse(*primary);
    return config;
}

// The agent name a bot's token belongs to ("111:token-of-alice" → alice).
inline std::string agent_of_token(const std::string& token) { return token.substr(token.find("token-of-") + 9); }

class HubFront : public ::testing::Test {
protected:
    void SetUp() override {
        // Each getMe answers with a bot whose id is the token's hash shifted right by 20 bits and
        // whose username is the token's agent plus "_bot". For example, "111:token-of-alice"
        // answers as alice_bot, and whoami_at strips that suffix.
        fake_.respond("getMe", [](const FakeBotApi::Call& call) {
            return FakeBotApi::ok(bot_user_json(static_cast<std::int64_t>(std::hash<std::string>{}(call.token) >> 20),
                                                agent_of_token(call.token) + "_bot"));
        });
    }
    // Stopping io_ makes both run calls return. The threads must be joined first, because
    // destroying a joinable std::thread terminates the program.
    void TearDown() override {
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    // Binds 127.0.0.1:0 (or `address`) and serves the hub front on it.
    void start(quorvex::hub_front::HubServerOptions options = {}, std::string address = "127.0.0.1") {
        address_ = asio::ip::make_address(address);
        // Port 0 lets the system choose a free port, which is read back into port_ for send and
        // host().
        tcp::acceptor acceptor{io_, {address_, 0}};
        port_ = acceptor.local_endpoint().port();
        registry_ = Registry::create(agents_config({"alice", "bob"}, "bob"), hub_, client_,
                                     RegistryOptions{telegram::TelegramApiOptions{fake_.base_url(), 0.001}, {}});
        // The completion handler keeps only serve_hub's result, so served_ stays empty while the
        // server runs.
        asio::co_spawn(io_, quorvex::hub_front::serve_hub(std::move(acceptor), registry_, front_, std::move(options)),
                       [this](std::exception_ptr, Result<void> served) { served_ = std::move(served); });
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        // An answer means the router has been built (from the agents known by now).
        ASSERT_EQ(send(bhttp::verb::get, "/health", "x").status, 200u);
    }

    std::string host() const { return fmt::format("localhost:{}", port_); }

    // Each call makes its own io_context and blocking connection, apart from the server's threads.
    // The 10-second expiry turns a reply that never comes into a failed read rather than a hung
    // test. With no host_header, the request carries no Host field.
    Reply send(bhttp::verb method, std::string target, std::optional<std::string> host_header, Headers headers = {},
               std::string body = {}) {
        asio::io_context io;
        beast::tcp_stream stream{io};
        stream.expires_after(std::chrono::seconds(10));
        stream.connect(tcp::endpoint{address_, port_});
        bhttp::request<bhttp::string_body> request{method, target, 11};
        if (host_header) request.set(bhttp::field::host, *host_header);
        for (auto& [name, value] : headers) request.set(name, value);
        request.body() = std::move(body);
        if (method != bhttp::verb::get && method != bhttp::verb::head) request.prepare_payload();
        bhttp::write(stream, request);
        beast::flat_buffer buffer;
        bhttp::response_parser<bhttp::string_body> parser;
        // A HEAD reply has a Content-Length but no body. skip tells the parser not to wait for
        // those bytes, which would otherwise stall the read until the expiry.
        parser.skip(method == bhttp::verb::head);
        bhttp::read(stream, buffer, parser);
        const auto& response = parser.get();
        return {response.result_int(),
                std::string{response[bhttp::field::allow]},
                std::string{response[bhttp::field::content_type]},
                std::string{response[bhttp::field::content_length]},
                std::string{response["Mcp-Session-Id"]},
                response.body()};
    }

    Reply mcp_post(const std::string& target, const std::optional<std::string>& host_header, nlohmann::json message,
                   const std::string& session = {}, Headers extra = {}) {
        extra.emplace_back("Content-Type", "application/json");
        extra.emplace_back("Accept", "application/json");
        if (!session.empty()) extra.emplace_back("Mcp-Session-Id", session);
        return send(bhttp::verb::post, target, host_header, std::move(extra), message.dump());
    }

    // Opens a session at `target` and asks whoami in it: the agent that answered, or why none did.
    struct Served {
        unsigned status = 0;
        std::string agent;    // empty when no whoami answer came
        std::string session;  // the session the endpoint opened
    };
    // Returns the status with no agent and no session when initialize fails or opens no session.
    // Returns the status with the opened session when the whoami call fails.
    Served whoami_at(const std::string& target, const std::optional<std::string>& host_header, Headers extra = {}) {
        const auto opened = mcp_post(target, host_header, initialize_request("t"), {}, extra);
        if (opened.status != 200 || opened.session.empty()) return {opened.status, "", ""};
        const auto called = mcp_post(target, host_header,
                                     {{"jsonrpc", "2.0"},
                                      {"id", 2},
                                      {"method", "tools/call"},
                                      {"params", {{"name", "whoami"}, {"arguments", nlohmann::json::object()}}}},
                                     opened.session, extra);
        if (called.status != 200) return {called.status, "", opened.session};
        // Both parses are non-throwing, and a missing text becomes an empty string. Any answer
        // without a string username is reported as "error: " plus the raw body, which the router
        // test's unknown() rebuilds.
        const auto answer = nlohmann::json::parse(called.body, nullptr, false);
        const auto text = answer.value("/result/content/0/text"_json_pointer, std::string{});
        const auto me = nlohmann::json::parse(text, nullptr, false);
        if (!me.is_object() || !me["username"].is_string())
            return {called.status, "error: " + called.body, opened.session};
        std::string username = me["username"];
        // Drops the four characters of the "_bot" suffix that the fake getMe appends: "alice_bot"
        // becomes "alice".
        return {called.status, username.substr(0, username.size() - 4), opened.session};
    }

    std::set<std::uint32_t> client_ids() {
        return front_->clients.with([](const quorvex::hub_front::ClientTable& table) {
            std::set<std::uint32_t> ids;
            for (const auto& [id, seen] : table) ids.insert(id);
            return ids;
        });
    }

    // Declared first so that it is destroyed last, after the fake API, HTTP client and threads
    // that use it.
    asio::io_context io_;
    std::vector<std::thread> threads_;
    FakeBotApi fake_{io_.get_executor()};
    std::shared_ptr<telegram::Hub> hub_ = std::make_shared<telegram::Hub>();
    std::shared_ptr<quorvex::hub_front::FrontState> front_ = std::make_shared<quorvex::hub_front::FrontState>();
    std::shared_ptr<net::HttpClient> client_ = net::HttpClient::create(io_.get_executor());
    std::shared_ptr<Registry> registry_;
    asio::ip::address address_;
    unsigned short port_ = 0;
    std::optional<Result<void>> served_;
};

}  // namespace hub_front
}  // namespace quorvex::testing
