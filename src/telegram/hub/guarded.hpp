#pragma once
// One table behind its own mutex. `with` runs one short step under the lock;
// the step must not wait, do file I/O or take another table's lock.

#include <mutex>
#include <utility>

namespace quorvex::telegram {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <class F>
    decltype(auto) with(F&& step) {
        std::scoped_lock lock{mutex_};
        return std::forward<F>(step)(value_);
    }
    template <class F>
    decltype(auto) with(F&& step) const {
        std::scoped_lock lock{mutex_};
        return std::forward<F>(step)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace quorvex::telegram
