#pragma once
// What the HTTP server serves: a screen that looks at a request's head alone,
// before its body is read, and may refuse it there; and a function from one
// whole request to its answer, a plain response or an event stream (see
// http/answer.hpp).

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "http/answer.hpp"
#include "http/hangup.hpp"
#include "http/message.hpp"

namespace quorvex::http {

// Called with a request whose head has been read and whose body has not: the
// refusal, or none when the request is taken and its body is to be read.
using Screen = std::function<std::optional<Response>(const Request& head)>;

struct Service {
    // Answers a whole request; it refuses by itself whatever its screen refuses.
    // Once the hang-up is raised, what the request started is to be cancelled.
    std::function<boost::asio::awaitable<Answer>(Request, std::shared_ptr<Hangup>)> handle;
    // None: every head is taken.
    Screen screen = {};
};

}  // namespace quorvex::http
