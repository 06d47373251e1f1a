#pragma once
// A client that writes raw bytes to a loopback port and watches the answer
// and the end of the connection, for tests of what a hostile peer can do.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::testing {

class RawClient {
public:
    using Clock = std::chrono::steady_clock;

    // A socket, not connected yet (it already holds a descriptor).
    RawClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
    explicit RawClient(std::uint16_t port) : RawClient() { connect(port); }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    RawClient(RawClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

    bool valid() const { return fd_ >= 0; }

    // Before connect(): the kernel keeps at most about this much of what arrives unread.
    void receive_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

    bool connect(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    // Writes all of `bytes`; false when the connection refused them.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    struct Outcome {
        std::string received;
        bool closed = false;      // the server ended the connection
        Clock::duration after{};  // when, counted from the call
    };

    // Reads until the server closes or `limit` has passed.
    Outcome read_until_closed(Clock::duration limit) {
        return read_until(limit, [](const std::string&) { return false; });
    }
    // Reads until `received` holds `text`, the server closes, or `limit` has passed.
    Outcome read_until_seen(std::string_view text, Clock::duration limit) {
        return read_until(limit, [text](const std::string& got) { return got.find(text) != std::string::npos; });
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Ends the sending side only; the answer can still be read.
    void half_close() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    }
    // Closes with a reset instead of an orderly end, as a killed peer's kernel may.
    void reset() {
        const linger abort{1, 0};
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

private:
    template <class Done>
    Outcome read_until(Clock::duration limit, Done done) {
        Outcome outcome;
        const auto start = Clock::now();
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start));
            if (left.count() <= 0) break;
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                outcome.closed = true;
                break;
            }
            outcome.received.append(buffer, static_cast<std::size_t>(n));
            if (done(outcome.received)) break;
        }
        outcome.after = Clock::now() - start;
        return outcome;
    }

    int fd_ = -1;
};

}  // namespace quorvex::testing
