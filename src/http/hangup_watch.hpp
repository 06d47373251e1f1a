#pragma once
// Watches a connection's input while one of its requests is being answered:
// the end of the stream or a reset there means the client has gone (HTTP/1.1
// clients do not half-close while they await an answer), and the request's
// hang-up is raised so that its work is cancelled. Bytes that arrive meanwhile
// (a pipelined next request) are kept in the connection's buffer for the next
// read, up to a bound; past it the watch stops.

#include <memory>

#include <boost/beast/core/flat_buffer.hpp>

#include "async/async_io.hpp"
#include "http/hangup.hpp"

namespace quorvex::http {

class HangupWatch {
public:
    // `stream` must be non-blocking; this and the connection run on one serial
    // executor, and the connection leaves `buffer` alone until stop().
    HangupWatch(TupleStream& stream, boost::beast::flat_buffer& buffer, std::shared_ptr<Hangup> hangup);
    ~HangupWatch() { stop(); }
    HangupWatch(const HangupWatch&) = delete;
    HangupWatch& operator=(const HangupWatch&) = delete;

    // Ends the watch; the buffer is the connection's again.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvex::http
