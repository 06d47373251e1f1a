#pragma once
// The bytes of request bodies that one HTTP server holds at once, across all
// of its connections, within a total: a connection takes a share before it
// reads a body and gives it back once the request has been answered, so that
// many large bodies at once are refused instead of taking the machine's memory.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorvex::http {

class BodyBudget {
public:
    explicit BodyBudget(std::uint64_t total) : total_(total) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Bytes of the budget, held while it lives; it must not outlive the budget.
    class Share {
    public:
        Share(BodyBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
        Share(Share&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Share& operator=(Share&& other) noexcept {
            std::swap(budget_, other.budget_);
            std::swap(bytes_, other.bytes_);
            return *this;
        }
        ~Share() {
            if (budget_) budget_->held_.fetch_sub(bytes_);
        }

    private:
        BodyBudget* budget_;
        std::uint64_t bytes_;
    };

    // `bytes` of the budget, or none when they would take it past its total.
    std::optional<Share> take(std::uint64_t bytes) {
        std::uint64_t held = held_.load();
        do {
            if (bytes > total_ - held) return std::nullopt;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return Share{*this, bytes};
    }

private:
    const std::uint64_t total_;
    std::atomic<std::uint64_t> held_{0};
};

}  // namespace quorvex::http
