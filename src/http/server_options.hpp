#pragma once
// The limits of one HTTP server. The defaults are the production values;
// tests shorten the time-outs. The workers are the runtime's, handed in by
// whoever starts the server.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "async/workers.hpp"

namespace quorvex::http {

struct ServerOptions {
    // An idle connection (a new one, or between keep-alive requests) is closed after this long.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(120);
    // A request head must be complete this long after its first byte.
    std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(30);
    // A request body must be complete this long after its head.
    std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(120);
    // After the grace, a body still on its way must have come at this rate on
    // average since the grace ended, or it is answered 408: a body trickled in
    // a byte at a time would otherwise hold its connection, and what of it has
    // arrived, for the whole body time-out. 64 KiB/s is a thousandth of what
    // the slowest local client sends; the grace covers a client that stalls
    // for a moment before or while it sends.
    std::uint64_t min_body_rate = 64 * 1024;  // bytes per second
    std::chrono::steady_clock::duration body_rate_grace = std::chrono::seconds(2);
    // Each write of an answer must finish within this.
    std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
    // Larger heads and bodies are answered 413 and the connection is closed.
    std::uint32_t head_limit = 64 * 1024;
    std::uint64_t body_limit = 16 * 1024 * 1024;
    // The body bytes all connections may hold at once, counted as they arrive
    // and held until each request is answered; a body that would take it past
    // this gets 503 and the rest of it is not read.
    std::uint64_t body_budget = 256 * 1024 * 1024;
    // The answer bytes all connections may hold at once, counted from when each
    // answer is ready until it has been written: past this, a new request with
    // a body (a call) gets 503, while every answer already made is still
    // written. A local client takes even the largest answer (the whole of a
    // full log with its JSON, about 40 MB) in milliseconds, so only readers that
    // stopped reading hold it for long; this lets a few of those answers wait
    // at once while keeping what stuck readers can pin to a small multiple of it.
    std::uint64_t answer_budget = 128 * 1024 * 1024;
    // The accept loop's pause when the process or the system is out of descriptors.
    std::chrono::steady_clock::duration accept_backoff = std::chrono::milliseconds(100);
    // Where connections run, in turn; none: on the acceptor's executor, each serially.
    Workers workers{};
};

}  // namespace quorvex::http
