#pragma once
// Two transports joined in memory, as a client and a server see each other
// with no I/O between them: what one side sends, the other receives, in order.
// Each message passes through its JSON text and parse_payload(), as a line or a
// body would, so a batch's members that are not messages arrive as answers.
// Closing one side ends the other's input and fails its later sends;
// finish_sending() ends one direction only.
//
//   auto [client, server] = LinkedTransport::create_pair();
//   co_await client->send(request);
//   auto received = co_await server->receive();

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "mcp/inbox.hpp"
#include "mcp/transport.hpp"

namespace quorvex::testing {

class LinkedTransport final : public mcp::Transport {
public:
    static std::pair<std::shared_ptr<LinkedTransport>, std::shared_ptr<LinkedTransport>> create_pair();

    boost::asio::awaitable<Result<std::optional<mcp::Payload>>> receive() override;
    boost::asio::awaitable<Result<void>> send(mcp::Json message) override;
    boost::asio::awaitable<void> close() override;

    // Ends what this side sends, as a client ends its input: the peer's receive() reports
    // the end and its sends still arrive here.
    void finish_sending();
    // Makes the peer's receive() fail with `error` once it has taken what came before,
    // as a transport does when the other side breaks the protocol.
    void send_failure(Error error);

    // One direction of the pair: what one side sent and the other has not received.
    struct Direction {
        mcp::Inbox inbox;
        std::atomic<bool> closed = false;  // the sender has finished or the receiver closed: nothing more is taken
    };

    LinkedTransport(std::shared_ptr<Direction> in, std::shared_ptr<Direction> out)
        : in_(std::move(in)), out_(std::move(out)) {}

private:
    std::shared_ptr<Direction> in_;   // this side receives from it
    std::shared_ptr<Direction> out_;  // the peer receives from it
};

}  // namespace quorvex::testing
