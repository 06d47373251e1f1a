/*
 * Sets up a test base in which a hub, an HTTP client and a fake Bot API all run on one io_context.
 * Sessions built by make_session share the hub and client and send their Bot API calls to whatever
 * base URL they are given. alice_server wraps one lazily created alice session in a ToolServer
 * that has no registry. person_says puts a person's message straight into the hub those sessions
 * read, and call drives a tool call to completion on ctx_ under a deadline. The constructor
 * scripts getMe and makes each sendMessage answer with a new message id counting up from 900.
 */
#pragma once
// A tool server over a real hub and sessions whose bots talk to the loopback
// fake Bot API; calls run on one io_context under a deadline.

#include <memory>
#include <ostream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "net/http_client.hpp"
#include "registry/registry.hpp"
#include "server/tool_server.hpp"
#include "support/async.hpp"
#include "support/fake_bot_api.hpp"
#include "support/telegram_records.hpp"
#include "telegram/hub/hub.hpp"
#include "telegram/hub/recording.hpp"
#include "telegram/session/agent_session.hpp"

namespace quorvex::testing {

inline constexpr std::int64_t GROUP = -1001;
inline constexpr std::int64_t BOT_ID = 111;
// The numeric prefix of the token equals BOT_ID, so tests can search tool output for "111:" as
// well as for the secret part.
inline constexpr const char* TOKEN = "111:secret-token-of-alice";

// The request target carries the query that resolve_agent reads; a default-constructed CallContext
// is what the tests use for stdio.
inline mcp::CallContext over_http(std::string target) {
    return mcp::CallContext{mcp::HttpRequestInfo{std::move(target)}};
}

// A sendMessage answer for the chunk Telegram was sent.
inline nlohmann::json sent_message_json(std::int64_t message_id, std::int64_t chat_id) {
    // Only the id and the chat vary, because the tools report seqs rather than the echoed text or
    // date.
    return {{"message_id", message_id},
            {"date", 1'700'000'100},
            {"chat", {{"id", chat_id}, {"type", "supergroup"}}},
            {"text", "x"}};
}

class ToolFixture : public ::testing::Test {
protected:
    ToolFixture() {
        // Tests that need a refused getMe script it again before calling alice_server, as the
        // whoami and wait tests do.
        fake_.script("getMe", {FakeBotApi::ok(bot_user_json(BOT_ID, "alice_bot"))});
        next_message_id_ = 900;
        // The answer echoes the request's own chat_id, so a reply lands in the chat that was asked
        // for, and the counter gives each sent chunk its own id.
        fake_.respond("sendMessage", [this](const FakeBotApi::Call& call) {
            return FakeBotApi::ok(sent_message_json(next_message_id_++, call.json()["chat_id"].get<std::int64_t>()));
        });
    }

    // Each session shares hub_ and client_, so messages it sends and messages ingested by
    // person_says land in the same log.
    std::shared_ptr<telegram::AgentSession> make_session(std::string name, std::string token, std::string base,
                                                         std::optional<std::string> display_name = std::nullopt,
                                                         std::optional<std::string> model = std::nullopt) {
        telegram::TelegramApi api{telegram::BotToken(std::move(token)), client_,
                                  telegram::TelegramApiOptions{std::move(base), 0.001}};
        return telegram::AgentSession::create(*AgentId::parse(name), std::move(api), hub_, std::move(display_name),
                                              std::move(model), std::nullopt);
    }

    // The alice session is made once and then reused, so a test that sets alice_ first, like the
    // transport-failure test, gets that session instead. A null registry means the server is
    // always bound to alice.
    std::shared_ptr<server::ToolServer> alice_server() {
        if (!alice_) alice_ = make_session("alice", TOKEN, fake_.base_url(), "Alice", "m1");
        return server::ToolServer::create(alice_, nullptr);
    }

    // A person's message in the group; returns its seq.
    std::uint64_t person_says(std::int64_t message_id, std::string text, std::int64_t chat = GROUP) {
        // The sender is user 42, "pat", and not a bot, so waits filtered to humans accept it.
        // Ingest may append nothing, and then 0 is returned.
        auto appended = telegram::ingest(*hub_, raw_message(raw_chat(chat, "supergroup", "Team"), message_id,
                                                            raw_user(42, "Pat", "pat", false), std::move(text)));
        return appended ? appended->seq : 0;
    }

    server::ToolResult call(const std::shared_ptr<server::ToolServer>& server, std::string name,
                            nlohmann::json arguments = nlohmann::json::object(), mcp::CallContext context = {}) {
        // The deadline makes a call that never finishes fail the test instead of hanging ctx_.
        return run_with_deadline(ctx_, server->call_tool(std::move(name), std::move(arguments), std::move(context)));
    }

    std::string text_of(const server::ToolResult& result) {
        // A failed result is recorded with its message, but an empty string is still returned so
        // the test can go on.
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? *result : std::string();
    }

    // This is declared first because client_ and fake_ take its executor when they are
    // initialised.
    boost::asio::io_context ctx_;
    std::shared_ptr<telegram::Hub> hub_ = std::make_shared<telegram::Hub>();
    std::shared_ptr<net::HttpClient> client_ = net::HttpClient::create(ctx_.get_executor());
    FakeBotApi fake_{ctx_.get_executor()};
    // The constructor sets this to 900, and the sendMessage handler increments it once per answer.
    std::int64_t next_message_id_ = 0;
    std::shared_ptr<telegram::AgentSession> alice_;
};

}  // namespace quorvex::testing

namespace quorvex::mcp {
// Lets gtest print an RpcError as its code and message when an expectation comparing errors fails.
inline void PrintTo(const RpcError& error, std::ostream* out) { *out << error.code << " " << error.message; }
}  // namespace quorvex::mcp
