#pragma once
// Bytes that one HTTP server holds at once across all of its connections,
// counted against a total: each holder takes a share, and gives it back when
// the share ends. The server keeps two: one for request bodies, where a body
// holds a share for the bytes of it that have arrived, grown as more arrive,
// and refused past the total (so many large bodies at once are refused instead
// of taking the machine's memory, and a body only announced holds nothing);
// and one for answers waiting to be written, whose shares are taken whatever
// their size, since a call that has run must get its answer, while a new call
// is refused as long as the total is reached.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorvex::http {

class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t total) : total_(total) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Bytes of the budget, held while it lives; it must not outlive the budget.
    class Share {
    public:
        Share(ByteBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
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
        ByteBudget* budget_;
        std::uint64_t bytes_;
    };

    // `bytes` of the budget, or none when they would take it past its total.
    std::optional<Share> take(std::uint64_t bytes) {
        if (!reserve(bytes)) return std::nullopt;
        return Share{*this, bytes};
    }

    // `bytes` of the budget, even when they take it past its total.
    Share take_past_total(std::uint64_t bytes) {
        held_.fetch_add(bytes);
        return Share{*this, bytes};
    }

    // The held bytes have reached the total.
    bool spent() const { return held_.load() >= total_; }
    std::uint64_t held() const { return held_.load(); }

private:
    bool reserve(std::uint64_t bytes) {
        std::uint64_t held = held_.load();
        do {
            if (held > total_ || bytes > total_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }

    const std::uint64_t total_;
    std::atomic<std::uint64_t> held_{0};
};

}  // namespace quorvex::http
