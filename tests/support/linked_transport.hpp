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

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "mcp/transport.hpp"
#include "wakeup.hpp"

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
    // What has arrived here and not been received, taken out without waiting, each
    // payload as one JSON value again.
    std::vector<mcp::Json> take_arrived();

    // One direction of the pair: what one side sent and the other has not received.
    struct Inbox {
        std::mutex mutex;  // guards the members below
        std::deque<mcp::Payload> payloads;
        bool ended = false;  // the sending side has closed
        std::optional<Error> failure;
        Wakeup arrived;  // raised after each change above, with the mutex released
    };

    LinkedTransport(std::shared_ptr<Inbox> inbox, std::shared_ptr<Inbox> outbox)
        : inbox_(std::move(inbox)), outbox_(std::move(outbox)) {}

private:
    std::shared_ptr<Inbox> inbox_;   // this side receives from it
    std::shared_ptr<Inbox> outbox_;  // the peer's inbox
};

}  // namespace quorvex::testing
