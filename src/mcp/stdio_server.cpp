#include "mcp/stdio_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quorvex::mcp {
namespace asio = boost::asio;

StdioServer::StdioServer(asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler, int input_fd,
                         int output_fd)
    : executor_(executor),
      transport_(std::make_shared<StdioTransport>(executor, input_fd, output_fd)),
      session_(ServerSession::create(executor, std::move(handler))),
      sending_(std::make_shared<std::atomic<int>>(0)),
      sent_(std::make_shared<Signal>(executor)) {}

void StdioServer::dispatch(Payload payload) {
    const bool batch = payload.batch && session_->batches_allowed();
    session_->handle_payload(
        std::move(payload), CallContext{},
        [transport = transport_, executor = executor_, sending = sending_, sent = sent_,
         batch](std::vector<Json> answers) {
            if (answers.empty()) return;
            std::vector<Json> lines;
            if (batch) lines.push_back(Json(std::move(answers)));
            else lines = std::move(answers);
            for (auto& line : lines) {
                ++*sending;
                asio::co_spawn(
                    executor,
                    [](std::shared_ptr<StdioTransport> transport, Json line) -> asio::awaitable<void> {
                        auto sent = co_await transport->send(std::move(line));
                        (void)sent;  // a closed output drops it
                    }(transport, std::move(line)),
                    [sending, sent](std::exception_ptr) {
                        if (--*sending == 0) sent->raise();
                    });
            }
        });
}

asio::awaitable<Result<void>> StdioServer::start() {
    for (;;) {
        auto payload = co_await transport_->receive();
        if (!payload) co_return std::move(payload).error();
        if (!*payload) co_return Error("standard input ended before the client initialized the session");
        if (session_->state() == ServerSession::State::awaiting_initialize) {
            const auto& messages = (*payload)->messages;
            const bool initialize = !(*payload)->batch && messages.size() == 1 && messages.front().is_request() &&
                                    messages.front().method() == "initialize";
            if (!initialize) {
                if (messages.size() == 1 && messages.front().is_request()) {
                    Json refusal = error_response(
                        messages.front().id(),
                        RpcError{invalid_request, "Invalid Request: the session must begin with initialize"});
                    auto sent = co_await transport_->send(std::move(refusal));
                    (void)sent;
                }
                co_return Error("the client's first message was not an initialize request");
            }
            dispatch(std::move(**payload));
            if (session_->state() == ServerSession::State::awaiting_initialize)
                co_return Error("the client's initialize request was refused");
            continue;
        }
        const bool initialized = !(*payload)->batch && (*payload)->messages.size() == 1 &&
                                 (*payload)->messages.front().method() == "notifications/initialized";
        dispatch(std::move(**payload));
        if (initialized) co_return ok();
    }
}

asio::awaitable<Result<void>> StdioServer::serve() {
    for (;;) {
        auto payload = co_await transport_->receive();
        if (!payload) {
            co_await finish();
            co_return std::move(payload).error();
        }
        if (!*payload) break;
        dispatch(std::move(**payload));
    }
    co_await finish();
    co_return ok();
}

asio::awaitable<void> StdioServer::finish() {
    session_->close();
    co_await session_->wait_idle();
    while (*sending_ > 0) {
        const bool woke = co_await sent_->wait();
        if (!woke) break;
    }
    co_await transport_->close();
}

}  // namespace quorvex::mcp
