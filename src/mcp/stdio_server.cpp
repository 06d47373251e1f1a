#include "mcp/stdio_server.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/wakeup.hpp"

namespace quorvex::mcp {
namespace asio = boost::asio;
// Counts the payloads whose answers have not been queued yet, and wakes the
// reader when it waits for that count to fall; holds the answers queued for the
// transport, from whichever thread a call ended on, until they are sent.
//
// Most answers (a ping, a refusal) are given inside dispatch, on the reader's
// turn, and the reader sends them itself right after: those do not wake the
// writer, which would only find them gone. The reader's turn lasts from
// reader_turn() until a take() finds nothing, and both steps are taken under
// the queue's lock, so an answer queued within the turn is always taken by
// that last look, and one queued after it raises.
struct StdioServer::Flow {
    // Queues the answers to one payload (any thread) and counts it answered.
    void answered(std::vector<Json> answers) {
        bool reader_sends = false;
        {
            std::scoped_lock lock{mutex};
            for (auto& answer : answers) ready.push_back(std::move(answer));
            reader_sends = reader_turn_open;
        }
        if (!reader_sends) queued.raise();
        --in_flight;
        if (reader_waiting.exchange(false)) room.raise();
    }

    // The reader is about to dispatch, and sends what that answers at once.
    void reader_turn() {
        std::scoped_lock lock{mutex};
        reader_turn_open = true;
    }

    // The oldest answer not yet sent; none ends the reader's turn.
    std::optional<Json> take() {
        std::scoped_lock lock{mutex};
        if (ready.empty()) {
            reader_turn_open = false;
            return std::nullopt;
        }
        Json answer = std::move(ready.front());
        ready.pop_front();
        return answer;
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

    std::atomic<int> in_flight = 0;
    std::atomic<bool> reader_waiting = false;
    Wakeup room;

    std::mutex mutex;  // guards `ready` and `reader_turn_open`
    std::deque<Json> ready;
    bool reader_turn_open = false;
    Wakeup queued;  // raised after answers were queued
};

StdioServer::StdioServer(asio::any_io_executor executor, std::shared_ptr<ToolHandler> handler, int input_fd,
                         int output_fd, StdioLimits limits, const Workers& workers)
    : limits_(limits),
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
        session_->handle(std::move(message), CallContext{}, [flow = flow_](std::optional<Json> answer) {
            std::vector<Json> answers;
            if (answer) answers.push_back(std::move(*answer));
            flow->answered(std::move(answers));
        });
        return;
    }
    // A batch's answers, its invalid members' among them, go out as one array.
    const bool batch = payload.batch && session_->batches_allowed();
    ++flow_->in_flight;
    session_->handle_payload(std::move(payload), CallContext{}, [flow = flow_, batch](std::vector<Json> answers) {
        if (batch && !answers.empty()) {
            Json array(std::move(answers));
            answers.clear();
            answers.push_back(std::move(array));
        }
        flow->answered(std::move(answers));
    });
}

asio::awaitable<void> StdioServer::send_queued() {
    for (;;) {
        auto answer = flow_->take();
        if (!answer) co_return;
        auto sent = co_await transport_->send(std::move(*answer));
        (void)sent;  // a closed output drops what is left
    }
}

asio::awaitable<void> StdioServer::write_answers() {
    co_await asio::this_coro::throw_if_cancelled(false);  // an answer taken is sent before the writer stops
    for (;;) {
        const auto seen = flow_->queued.generation();  // before the look, so no raise slips between
        co_await send_queued();
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        const bool woke = co_await flow_->queued.wait_past(seen);
        if (!woke) co_return;
    }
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
            flow_->reader_turn();
            dispatch(std::move(**payload));
            co_await send_queued();
            if (session_->state() == ServerSession::State::awaiting_initialize) {
                co_await transport_->close();
                co_return Error("the client's initialize request was refused");
            }
            continue;
        }
        const bool initialized = !(*payload)->batch && (*payload)->messages.size() == 1 &&
                                 (*payload)->messages.front().method() == "notifications/initialized";
        flow_->reader_turn();
        dispatch(std::move(**payload));
        co_await send_queued();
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

asio::awaitable<Result<void>> StdioServer::read_requests() {
    for (;;) {
        co_await wait_for_room();
        auto payload = co_await transport_->receive();
        if (!payload) co_return std::move(payload).error();
        if (!*payload) co_return ok();
        flow_->reader_turn();
        dispatch(std::move(**payload));
        co_await send_queued();  // what was answered at once, on this thread and in the reader's turn
    }
}

asio::awaitable<Result<void>> StdioServer::serve() {
    using namespace asio::experimental::awaitable_operators;
    // The reader sends what it answered at once; the writer what calls answer later.
    auto served = co_await (read_requests() || write_answers());
    co_await finish();
    if (served.index() == 0) co_return std::get<0>(std::move(served));
    co_return ok();
}

asio::awaitable<void> StdioServer::finish() {
    session_->close();
    co_await session_->wait_idle();
    const bool answered = co_await flow_->below(1);  // the answers of calls that ended with the session
    (void)answered;
    co_await send_queued();
    co_await transport_->close();
}

}  // namespace quorvex::mcp
