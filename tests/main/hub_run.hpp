#pragma once
// run_hub in this process, on one io_context that the test runs, with its bots
// at the loopback fake Bot API and its watchers ticking in milliseconds; plus a
// small MCP-over-HTTP caller for the hub it serves.

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/cli.hpp"
#include "main/hub_bots.hpp"
#include "main/hub_mode.hpp"
#include "net/http_client.hpp"
#include "support/async.hpp"
#include "support/fake_bot_api.hpp"
#include "support/log_lines.hpp"
#include "support/mcp_requests.hpp"

namespace quorvex::testing {

inline RunMode::Hub hub_mode_of(const std::vector<std::string>& args) {
    auto parsed = parse_args(args);
    EXPECT_TRUE(parsed);
    return std::get<RunMode::Hub>(std::get<Cli>(*parsed).mode);
}

class HubRun {
public:
    HubRun() { answer_as_bots(fake_); }
    ~HubRun() {
        stop_.emit(boost::asio::cancellation_type::terminal);
        ctx_.restart();
        ctx_.run_for(BRIEF_POLL + std::chrono::milliseconds(150));
    }
    HubRun(const HubRun&) = delete;
    HubRun& operator=(const HubRun&) = delete;

    HubModeOptions options() {
        HubModeOptions options;
        // A long poll's 40 s request time-out becomes 2 s: never waited out, and
        // not tripped by a prompt answer on a loaded sanitizer run.
        options.registry.api = {.api_base = fake_.base_url(), .time_scale = 0.05};
        options.registry.poller.retry_delay = std::chrono::milliseconds(20);
        options.poller = brief_poller(fake_);
        options.watch = {.interval = std::chrono::milliseconds(20), .poller = options.poller};
        return options;
    }

    void start(std::optional<std::filesystem::path> config, RunMode::Hub mode) {
        config_ = std::move(config);
        mode_ = std::move(mode);
        boost::asio::co_spawn(ctx_, run_hub(config_, mode_, options()),
                              boost::asio::bind_cancellation_slot(stop_.slot(),
                                                                  [this](std::exception_ptr, Result<void> result) {
                                                                      result_.emplace(std::move(result));
                                                                  }));
    }

    // Runs the io_context until `done` holds, at most `limit`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        ctx_.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) ctx_.run_one_for(std::chrono::milliseconds(5));
        return done();
    }
    void run_for(std::chrono::milliseconds span) {
        run_until([] { return false; }, span);
    }

    // The mode's result once it ended.
    const std::optional<Result<void>>& result() const { return result_; }

    // Waits for the first listening line and returns the origin it names ("127.0.0.1:4711").
    std::optional<std::string> listening() {
        static const std::regex line{"MCP hub listening on http://(.*)/mcp — agents: \\[.*\\]"};
        std::optional<std::string> origin;
        run_until([&] {
            for (const auto& e : log_.events()) {
                std::smatch m;
                if (std::regex_match(e.message, m, line)) origin = m[1];
            }
            return origin.has_value() || result_.has_value();
        });
        return origin;
    }

    // One HTTP exchange with the hub, run to its end.
    Result<net::Response> send(net::Request request) {
        request.timeout = std::chrono::seconds(5);
        return run_with_deadline(ctx_, client_->send(std::move(request)));
    }

    // Initialises an MCP session at `url` and calls a tool; the tool's text, or the error message.
    std::string call_tool(const std::string& url, const std::string& tool,
                          nlohmann::json arguments = nlohmann::json::object()) {
        auto init = post_rpc(url, {}, initialize_request("hub-test"));
        if (!init) return "initialize failed: " + init.error().joined();
        const auto session = init->header("Mcp-Session-Id");
        if (!session) return "no session id; status " + std::to_string(init->status) + " body " + init->body;
        const std::string id{*session};
        auto initialized = post_rpc(url, id, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
        if (!initialized) return "initialized failed";
        auto answer = post_rpc(url, id,
                               {{"jsonrpc", "2.0"},
                                {"id", 2},
                                {"method", "tools/call"},
                                {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}});
        if (!answer) return "tools/call failed: " + answer.error().joined();
        const auto body = nlohmann::json::parse(answer->body, nullptr, false);
        if (body.contains("error")) return "error: " + body["error"]["message"].get<std::string>();
        const auto& result = body["result"];
        const std::string text = result["content"][0]["text"].get<std::string>();
        return result.value("isError", false) ? "tool error: " + text : text;
    }

    FakeBotApi& fake() { return fake_; }
    LogLines& log() { return log_; }

private:
    Result<net::Response> post_rpc(const std::string& url, const std::string& session, const nlohmann::json& message) {
        auto request = net::Request::post_json(url, message.dump());
        request.headers.push_back({"Accept", "application/json"});  // answered as one JSON body
        if (!session.empty()) {
            request.headers.push_back({"Mcp-Session-Id", session});
            request.headers.push_back({"MCP-Protocol-Version", "2025-06-18"});
        }
        return send(std::move(request));
    }

    boost::asio::io_context ctx_;
    LogLines log_;
    FakeBotApi fake_{ctx_.get_executor()};
    std::shared_ptr<net::HttpClient> client_ =
        net::HttpClient::create(ctx_.get_executor(),
                                net::HttpClientSettings{.proxy = net::HttpClientSettings::Proxy::none});
    boost::asio::cancellation_signal stop_;
    std::optional<std::filesystem::path> config_;
    RunMode::Hub mode_;
    std::optional<Result<void>> result_;
};

}  // namespace quorvex::testing
