#pragma once
// The bytes of request bodies that one HTTP server holds at once, across all
// of its connections, within a total: a body holds a share for the bytes of it
// that have arrived, grown as more arrive, and gives it back once its request
// has been answered; so many large bodies at once are refused instead of
// taking the machine's memory, and a body that is only announced holds nothing.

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
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
        Share& operator=(Share&& other) noexcept {
            std::swap(budget_, other.budget_);
            std::swap(bytes_, other.bytes_);
            return *this;
        }
        ~Share() {
            if (budget_) budget_->held_.fetch_sub(bytes_);
        }

        // Holds `bytes` in all (never fewer than now): false, holding what it
        // held, when the rest would take the budget past its total.
        bool grow_to(std::uint64_t bytes) {
            if (bytes <= bytes_) return true;
            if (!budget_->reserve(bytes - bytes_)) return false;
            bytes_ = bytes;
            return true;
        }
        std::uint64_t bytes() const { return bytes_; }

    private:
        BodyBudget* budget_;
        std::uint64_t bytes_;
    };

    // `bytes` of the budget, or none when they would take it past its total.
    std::optional<Share> take(std::uint64_t bytes) {
        if (!reserve(bytes)) return std::nullopt;
        return Share{*this, bytes};
    }

    std::uint64_t held() const { return held_.load(); }

private:
    bool reserve(std::uint64_t bytes) {
        std::uint64_t held = held_.load();
        do {
            if (bytes > total_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }

    const std::uint64_t total_;
    std::atomic<std::uint64_t> held_{0};
};

}  // namespace quorvex::http
