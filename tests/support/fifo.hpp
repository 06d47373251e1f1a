#pragma once
// A FIFO for tests of code that must never wait on one. Should the code wait after all
// (in an open, or a read with no writer), the FIFO is released after `patience`: both of its
// ends are opened and closed again, so the waiting open returns and a read sees the end.
// The test then fails on what the code did instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace quorvex::testing {

class ReleasingFifo {
public:
    explicit ReleasingFifo(std::filesystem::path path,
                           std::chrono::milliseconds patience = std::chrono::milliseconds(3000))
        : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        releaser_ = std::jthread([this, patience](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;  // only a stop request wakes it
            std::unique_lock lock{mutex};
            const auto rest = [&](std::chrono::milliseconds pause) {
                wake.wait_for(lock, stop, pause, [] { return false; });
                return !stop.stop_requested();
            };
            if (!rest(patience)) return;
            while (rest(std::chrono::milliseconds(50))) {
                const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
                const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
                if (reader >= 0) ::close(reader);
            }
        });
    }
    ReleasingFifo(const ReleasingFifo&) = delete;
    ReleasingFifo& operator=(const ReleasingFifo&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::jthread releaser_;  // last: stopped and joined before the path goes
};

}  // namespace quorvex::testing
