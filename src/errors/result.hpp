/*
 * Holds either a value or an error in one variant. The void specialisation keeps only an optional
 * error, so its default state is success. Each accessor asserts which side is present before
 * reading it.
 */
#pragma once
// Result<T>: a value or an Error. Fallible functions return it; nothing is
// thrown across layers. (std::expected arrives only with C++23.)

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "errors/error.hpp"

namespace quorvex {

template <class T, class E = Error>
class [[nodiscard]] Result {
    // With equal types the two constructors would be ambiguous, and the variant's alternatives
    // could not be told apart by type.
    static_assert(!std::is_same_v<std::remove_cvref_t<T>, E>, "a Result's value and error types must differ");

public:
    // The constraints keep this converting constructor from capturing a Result or an E, so an
    // Error argument reaches the error constructor below.
    template <class U = T>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                 !std::is_same_v<std::remove_cvref_t<U>, E>)
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(has_value());
        // Moving the variant moves the held value out, so an rvalue Result hands over its value
        // instead of copying it.
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        assert(!has_value());
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    // Only this constructor fills error_; the default one leaves it empty, which has_value() reads
    // as success.
    Result(E error) : error_(std::move(error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Gives Result<void> the same value() call as the other Results, checking for success only
    // through the assertion.
    void value() const { assert(has_value()); }

    E& error() & {
        assert(error_);
        return *error_;
    }
    const E& error() const& {
        assert(error_);
        return *error_;
    }
    E&& error() && {
        assert(error_);
        return std::move(*error_);
    }

private:
    std::optional<E> error_;
};

// Success of a Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace quorvex
