#pragma once
// A fake Telegram Bot API on 127.0.0.1 with a random port: answers
// POST /bot<token>/<method> from a per-test script and records every call.
//
//   FakeBotApi fake{ctx.get_executor()};
//   fake.script("sendMessage", {FakeBotApi::rate_limited(7), FakeBotApi::ok(message_json)});
//   TelegramApi api{BotToken{"123:abc"}, client, {.api_base = fake.base_url(), .time_scale = 0.001}};
//   ... fake.calls("sendMessage")[0].json()["text"] ...
//
// A method without a script is answered like Telegram answers an unknown one:
// 404 with {"ok":false,"error_code":404,"description":"Not Found"}.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "support/loopback_server.hpp"

namespace quorvex::testing {

class FakeBotApi {
public:
    struct Call {
        std::string token;
        std::string method;
        std::string body;
        nlohmann::json json() const;  // the body parsed (discarded value when it is no JSON)
    };
    using Reply = ScriptedReply;
    using Responder = std::function<Reply(const Call&)>;

    explicit FakeBotApi(boost::asio::any_io_executor executor);
    ~FakeBotApi();
    FakeBotApi(const FakeBotApi&) = delete;
    FakeBotApi& operator=(const FakeBotApi&) = delete;

    // For TelegramApiOptions::api_base.
    std::string base_url() const { return server_.base_url(); }
    std::uint16_t port() const { return server_.port(); }
    LoopbackServer& server() { return server_; }

    // Answers `method` with these replies in order; the last one repeats.
    void script(const std::string& method, std::vector<Reply> replies);
    // Answers `method` with whatever `responder` returns for each call.
    void respond(const std::string& method, Responder responder);

    std::vector<Call> calls() const;
    std::vector<Call> calls(std::string_view method) const;

    void stop() { server_.stop(); }

    // Replies as Telegram shapes them.
    static Reply envelope(nlohmann::json envelope, unsigned status = 200);
    static Reply ok(nlohmann::json result);
    static Reply refused(std::int64_t error_code, std::string description);
    // 429 "Too Many Requests"; with parameters.retry_after when given.
    static Reply rate_limited(std::optional<std::int64_t> retry_after);
    // 409 as Telegram answers a second long-poller.
    static Reply conflict();
    // An HTML error page, as a proxy in between might send it.
    static Reply html_page(unsigned status = 502);
    // The connection closed without an answer.
    static Reply dropped();
    // `reply`, sent after `delay`.
    static Reply delayed(Reply reply, std::chrono::milliseconds delay);

    struct Script;

private:
    std::shared_ptr<Script> script_;
    LoopbackServer server_;
};

// A minimal getMe result for a bot.
nlohmann::json bot_user_json(std::int64_t id, std::string_view username);

}  // namespace quorvex::testing
