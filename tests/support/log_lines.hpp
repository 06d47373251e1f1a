#pragma once
// Every log event that passes the filter while it lives, safe to fill from any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace quorvex::testing {

class LogLines {
public:
    std::vector<log::Event> events() const {
        std::scoped_lock lock{mutex_};
        return events_;
    }
    // "LEVEL target: message" of every event, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(describe(e));
        return out;
    }
    bool contains(std::string_view message) const {
        for (const auto& e : events())
            if (e.message == message) return true;
        return false;
    }
    static std::string describe(const log::Event& e) {
        constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
        return std::string(names[static_cast<int>(e.level)]) + " " + e.target + ": " + e.message;
    }

private:
    mutable std::mutex mutex_;
    std::vector<log::Event> events_;
    log::ObserverGuard guard_{[this](const log::Event& e) {
        std::scoped_lock lock{mutex_};
        events_.push_back(e);
    }};
};

}  // namespace quorvex::testing
