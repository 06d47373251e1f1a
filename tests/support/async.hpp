#pragma once
// Runs a coroutine on an io_context until it completes, failing the test
// instead of hanging when it takes longer than the deadline.

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quorvex::testing {

struct DeadlineExceeded : std::runtime_error {
    DeadlineExceeded() : std::runtime_error("coroutine did not finish before its deadline") {}
};

template <class T>
T run_with_deadline(boost::asio::io_context& ctx, boost::asio::awaitable<T> task,
                    std::chrono::steady_clock::duration limit = std::chrono::seconds(5)) {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr failure;
    bool done = false;
    // The value is stored from inside the coroutine, so T need not be default-constructible
    // (co_spawn's completion would need a default T for the exception path).
    auto store = [](boost::asio::awaitable<T> inner, std::optional<Stored>& out) -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            out.emplace();
        } else {
            out.emplace(co_await std::move(inner));
        }
    };
    boost::asio::co_spawn(ctx, store(std::move(task), value), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ctx.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) ctx.run_one_for(std::chrono::milliseconds(20));
    if (!done) {
        ADD_FAILURE() << "coroutine did not finish within the deadline";
        throw DeadlineExceeded{};
    }
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace quorvex::testing
