/*
 * Implements an MCP tool handler for tests. list_tools advertises five tools with their input
 * schemas, and call_tool dispatches on the tool's name. The wait tool parks on an hour-long timer,
 * and a local guard bumps a shared counter when its coroutine frame is destroyed. The guards tool
 * reports that counter, so a test can see that a cancelled call was torn down. The counter is held
 * by shared_ptr, so a test can keep its own copy and read it after the handler is gone.
 */
#pragma once
// A test-only tool handler: echo, a tool that waits until it is cancelled
// (counting the guards that ran), a tool that always fails, and a tool that
// reports how many waits were cancelled.

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/tool_handler.hpp"

namespace quorvex::testing {

class TestTools final : public mcp::ToolHandler {
public:
    // Passing one counter to several handlers makes them share a single count.
    explicit TestTools(std::shared_ptr<std::atomic<int>> guards = std::make_shared<std::atomic<int>>(0))
        : guards_(std::move(guards)) {}

    mcp::ServerInfo server_info() const override {
        return {"quorvex-test", "0.5.0", std::string{"Test tools for the MCP layer."}};
    }

    std::vector<mcp::ToolRecord> list_tools() const override {
        const nlohmann::json text_schema = {{"type", "object"},
                                            {"properties", {{"text", {{"type", "string"}}}}},
                                            {"required", {"text"}}};
        const nlohmann::json empty = {{"type", "object"}, {"properties", nlohmann::json::object()}};
        return {{"echo", "Answers its text.", text_schema},
                {"fail", "Always fails.", empty},
                {"guards", "How many waits ended by cancellation.", empty},
                {"query", "Answers the query of the HTTP request that carried the call.", empty},
                {"wait", "Waits until cancelled.", empty}};
    }

    boost::asio::awaitable<mcp::ToolResult> call_tool(std::string name, std::optional<nlohmann::json> arguments,
                                                      mcp::CallContext context) override {
        if (name == "echo") {
            // No arguments, no text field, or a text that is not a string all give the same
            // invalid-params error.
            if (!arguments || !arguments->contains("text") || !(*arguments)["text"].is_string())
                co_return mcp::RpcError{mcp::INVALID_PARAMS, "failed to deserialize parameters: missing field `text`"};
            co_return (*arguments)["text"].get<std::string>();
        }
        if (name == "fail") co_return mcp::RpcError{mcp::INTERNAL_ERROR, "this tool always fails"};
        if (name == "guards") co_return std::to_string(guards_->load());
        if (name == "query") co_return context.query().value_or("<none>");
        if (name == "wait") {
            // The count rises in the destructor, so it goes up whenever the frame unwinds, whether
            // the wait was cut short or ran out.
            struct Guard {
                std::shared_ptr<std::atomic<int>> count;
                ~Guard() { ++*count; }
            } guard{guards_};
            boost::asio::steady_timer timer{co_await boost::asio::this_coro::executor};
            timer.expires_after(std::chrono::hours(1));
            // as_tuple hands the wait's error code back as a value instead of throwing it; the
            // code is not looked at.
            co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            co_return "the wait ended without cancellation";
        }
        // An unknown name gets the same invalid-params code that a bad echo call gets.
        co_return mcp::RpcError{mcp::INVALID_PARAMS, "tool not found"};
    }

    const std::shared_ptr<std::atomic<int>>& guards() const { return guards_; }

private:
    std::shared_ptr<std::atomic<int>> guards_;
};

}  // namespace quorvex::testing
