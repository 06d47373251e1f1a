#include "mcp/stdio_server.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "wakeup.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;
// Counts the payloads whose answers have not been queued yet, and wakes the
// reader when it waits for that count to fall.
struct StdioServer::Flow {
    void answered() {
        --in_flight;
        if (reader_waiting.exchange(false)) room.raise();
    }

    // Waits until fewer than `limit` payloads are unanswered; false when the wait was cancelled.
    asio::awaitable<bool> below(int limit) {
        for (;;) {
            const auto seen = room.generation();
            if (in_flight.load() < limit) co_return true;
            reader_waiting = true;  // before the second look, so an answer after it raises
            if (in_flight.load() < limit) {
                reader_waiting = false;
                co_return true;
            }
            const bool woke = co_await room.wait_past(seen);
            if (!woke) co_return false;
        }
    }

    static asio::awaitable<void> send_all(std::shared_ptr<StdioTransport> transport, std::shared_ptr<Flow> flow,
                                          std::vector<Json> answers) {
        for (auto& answer : answers) {
            auto sent = co_await transport->send(std::move(answer));
            (void)sent;  // a closed output drops what is left
        }
        flow->answered();
    }

    std::atomic<int> in_flight = 0;
    std::atomic<bool> reader_waiting = false;
    Wakeup room;
};

StdioServer::StdioServer(asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler, int input_fd,
                         int output_fd, StdioLimits limits, const Workers& workers)
    : executor_(executor),
      limits_(limits),
      transport_(std::make_shared<StdioTransport>(executor, input_fd, output_fd, limits.queued_answer_bytes)),
      session_(ServerSession::create(executor, std::move(handler), workers)),
      flow_(std::make_shared<Flow>()) {}

void StdioServer::dispatch(Payload payload) {
    if (!payload.batch && payload.messages.size() == 1 && payload.invalid_answers.empty()) {
        Message& message = payload.messages.front();
        if (!message.is_request()) {
            session_->handle(std::move(message), CallContext{}, {});
            return;
        }
        ++flow_->in_flight;
        session_->handle(std::move(message), CallContext{},
                         [executor = executor_, transport = transport_, flow = flow_](std::optional<Json> answer) {
                             std::vector<Json> answers;
                             if (answer) answers.push_back(std::move(*answer));
                             StdioServer::answer(executor, transport, flow, std::move(answers));
                         });
        return;
    }
    // A batch's answers, its invalid members' among them, go out as one array.
    const bool batch = payload.batch && session_->batches_allowed();
    ++flow_->in_flight;
    session_->handle_payload(std::move(payload), CallContext{},
                             [executor = executor_, transport = transport_, flow = flow_,
                              batch](std::vector<Json> answers) {
                                 if (batch && !answers.empty()) {
                                     Json array(std::move(answers));
                                     answers.clear();
                                     answers.push_back(std::move(array));
                                 }
                                 StdioServer::answer(executor, transport, flow, std::move(answers));
                             });
}

// Started where the answers are ready: on the transport's executor (where a call
// answered at once is) it runs at once, so that the answers to lines read
// together still go out together. It ends once they are queued, or when the
// output fails; finish() waits for every one through the count.
void StdioServer::answer(asio::any_io_executor executor, std::shared_ptr<StdioTransport> transport,
                         std::shared_ptr<Flow> flow, std::vector<Json> answers) {
    asio::co_spawn(executor, Flow::send_all(std::move(transport), std::move(flow), std::move(answers)), asio::detached);
}

asio::awaitable<Result<void>> StdioServer::start() {
    for (;;) {
        auto payload = co_await transport_->receive();
        if (!payload) co_return std::move(payload).error();
        if (!*payload) {
            co_await transport_->close();  // writes what is queued
            co_return Error("standard input ended before the client initialized the session");
        }
        if (session_->state() == ServerSession::State::awaiting_initialize) {
            const auto& messages = (*payload)->messages;
            const bool initialize = !(*payload)->batch && messages.size() == 1 && messages.front().is_request() &&
                                    messages.front().method() == "initialize";
            if (!initialize) {
                if (messages.size() == 1 && messages.front().is_request()) {
                    Json refusal = error_response(messages.front().id(),
                                                  RpcError{INVALID_REQUEST,
                                                           "Invalid Request: the session must begin with initialize"});
                    auto sent = co_await transport_->send(std::move(refusal));
                    (void)sent;  // the session ends either way
                }
                co_await transport_->close();
                co_return Error("the client's first message was not an initialize request");
            }
            dispatch(std::move(**payload));
            if (session_->state() == ServerSession::State::awaiting_initialize) {
                co_await transport_->close();
                co_return Error("the client's initialize request was refused");
            }
            continue;
        }
        const bool initialized = !(*payload)->batch && (*payload)->messages.size() == 1 &&
                                 (*payload)->messages.front().method() == "notifications/initialized";
        dispatch(std::move(**payload));
        if (initialized) co_return ok();
    }
}

// The answers waiting for the client are the transport's to bound: it takes no line while they are over it.
asio::awaitable<void> StdioServer::wait_for_room() {
    for (;;) {
        if (flow_->in_flight.load() < limits_.requests_in_flight) co_return;
        const bool room = co_await flow_->below(limits_.requests_in_flight);
        if (!room) co_return;
    }
}

asio::awaitable<Result<void>> StdioServer::serve() {
    for (;;) {
        co_await wait_for_room();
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
    const bool answered = co_await flow_->below(1);  // the answers of calls that ended with the session
    (void)answered;
    co_await transport_->close();
}

}  // namespace quorvex::mcp
