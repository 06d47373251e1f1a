#pragma once
// The limits of the hub's HTTP server. The defaults are the production
// values; tests shorten the time-outs. The workers are the runtime's, which
// hub mode hands in.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "workers.hpp"

namespace quorvex::http {

struct ServerOptions {
    // An idle connection (a new one, or between keep-alive requests) is closed after this long.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(120);
    // A request head must be complete this long after its first byte.
    std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(30);
    // A request body must be complete this long after its head.
    std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(120);
    // Each write of an answer must finish within this.
    std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
    // Larger heads and bodies are answered 413 and the connection is closed.
    std::uint32_t head_limit = 64 * 1024;
    std::uint64_t body_limit = 16 * 1024 * 1024;
    // The bodies all connections may be reading at once, by their announced
    // lengths (a chunked one counts as the body limit), held until each is
    // answered; a request past it gets 503 and its body is not read.
    std::uint64_t body_budget = 256 * 1024 * 1024;
    // The accept loop's pause when the process or the system is out of descriptors.
    std::chrono::steady_clock::duration accept_backoff = std::chrono::milliseconds(100);
    // Where connections run, in turn; none: on the acceptor's executor, each serially.
    Workers workers{};
};

}  // namespace quorvex::http
