#pragma once
// What a service answers a request with: a plain response, written whole, or
// an event stream, whose head goes out at once and whose events the connection
// writes as they come.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "http/message.hpp"

namespace quorvex::http {

// The body of an event-stream answer, produced piece by piece.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The next text to write: one or more events, or a keep-alive comment while
    // calls run; none once every answer has been handed out. The caller keeps
    // asking after its connection dropped, so the calls' ends are still noticed.
    virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
    // The events whose answers are in already, without waiting (may be empty).
    virtual std::string take_ready() = 0;
    // Every answer has been handed out: next() would yield none.
    virtual bool done() const = 0;
};

struct EventStreamAnswer {
    boost::beast::http::response<boost::beast::http::empty_body> head;  // sent at once, chunked
    std::unique_ptr<EventSource> events;
};

using Answer = std::variant<Response, EventStreamAnswer>;

}  // namespace quorvex::http
