/*
 * Builds a pair of endpoints over two shared Directions, each endpoint receiving from one and
 * sending into the other. A send passes the message through its JSON text and parse_payload before
 * pushing it to the peer's inbox. close() ends both directions, while finish_sending() and
 * send_failure() act only on the direction the peer reads.
 */
#include "support/linked_transport.hpp"

namespace quorvex::testing {

std::pair<std::shared_ptr<LinkedTransport>, std::shared_ptr<LinkedTransport>> LinkedTransport::create_pair() {
    auto one_way = std::make_shared<Direction>();
    auto other_way = std::make_shared<Direction>();
    // The directions are crossed, so the first endpoint's out is the second's in and the reverse.
    return {std::make_shared<LinkedTransport>(one_way, other_way),
            std::make_shared<LinkedTransport>(other_way, one_way)};
}

boost::asio::awaitable<Result<std::optional<mcp::Payload>>> LinkedTransport::receive() {
    // Copies the pointer so the Direction outlives this transport while the receive is suspended.
    auto in = in_;
    auto next = co_await in->inbox.next();
    co_return next;
}

boost::asio::awaitable<Result<void>> LinkedTransport::send(mcp::Json message) {
    auto payload = mcp::parse_payload(mcp::dump(message));
    if (!payload) co_return Error("the linked transport was given something that is not a message");
    // closed is set when this side finished sending or the peer closed; the message is then
    // refused rather than queued.
    if (out_->closed) co_return Error("the linked transport is closed");
    out_->inbox.push(std::move(payload).value());
    co_return ok();
}

boost::asio::awaitable<void> LinkedTransport::close() {
    finish_sending();
    // Marking our input closed makes the peer's later sends fail, and ending the inbox releases
    // our pending receive.
    in_->closed = true;
    in_->inbox.end();
    co_return;
}

void LinkedTransport::finish_sending() {
    out_->closed = true;
    out_->inbox.end();
}

void LinkedTransport::send_failure(Error error) { out_->inbox.fail(std::move(error)); }

}  // namespace quorvex::testing
