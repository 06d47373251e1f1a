#include "support/linked_transport.hpp"

#include "mcp/payload_json.hpp"

namespace quorvex::testing {

std::pair<std::shared_ptr<LinkedTransport>, std::shared_ptr<LinkedTransport>> LinkedTransport::create_pair() {
    auto one_way = std::make_shared<Inbox>();
    auto other_way = std::make_shared<Inbox>();
    return {std::make_shared<LinkedTransport>(one_way, other_way),
            std::make_shared<LinkedTransport>(other_way, one_way)};
}

boost::asio::awaitable<Result<std::optional<mcp::Payload>>> LinkedTransport::receive() {
    auto inbox = inbox_;
    for (;;) {
        const auto seen = inbox->arrived.generation();  // before the look, so no raise slips between
        std::optional<mcp::Payload> next;
        std::optional<Error> failure;
        bool ended = false;
        {
            std::scoped_lock lock{inbox->mutex};
            if (!inbox->payloads.empty()) {
                next = std::move(inbox->payloads.front());
                inbox->payloads.pop_front();
            } else if (inbox->failure) {
                failure = inbox->failure;
            } else {
                ended = inbox->ended;
            }
        }
        if (next) co_return next;
        if (failure) co_return std::move(*failure);
        if (ended) co_return std::optional<mcp::Payload>{};
        const bool woken = co_await inbox->arrived.wait_past(seen);
        if (!woken) co_return Error("the linked transport's receive was cancelled");
    }
}

boost::asio::awaitable<Result<void>> LinkedTransport::send(mcp::Json message) {
    auto payload = mcp::parse_payload(mcp::dump(message));
    if (!payload) co_return Error("the linked transport was given something that is not a message");
    bool taken = false;
    {
        std::scoped_lock lock{outbox_->mutex};
        taken = !outbox_->ended;
        if (taken) outbox_->payloads.push_back(std::move(payload).value());
    }
    if (!taken) co_return Error("the linked transport is closed");
    outbox_->arrived.raise();
    co_return ok();
}

boost::asio::awaitable<void> LinkedTransport::close() {
    finish_sending();
    {
        std::scoped_lock lock{inbox_->mutex};
        inbox_->ended = true;
    }
    inbox_->arrived.raise();
    co_return;
}

void LinkedTransport::finish_sending() {
    {
        std::scoped_lock lock{outbox_->mutex};
        outbox_->ended = true;
    }
    outbox_->arrived.raise();
}

void LinkedTransport::send_failure(Error error) {
    {
        std::scoped_lock lock{outbox_->mutex};
        outbox_->failure = std::move(error);
    }
    outbox_->arrived.raise();
}

std::vector<mcp::Json> LinkedTransport::take_arrived() {
    std::deque<mcp::Payload> taken;
    {
        std::scoped_lock lock{inbox_->mutex};
        taken.swap(inbox_->payloads);
    }
    std::vector<mcp::Json> arrived;
    for (const auto& payload : taken) arrived.push_back(mcp::payload_json(payload));
    return arrived;
}

}  // namespace quorvex::testing
