/*
 * Checks two test helpers: run_with_deadline returns the coroutine's value, and ScopedEnv changes
 * a variable only for its scope.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/env.hpp"

namespace quorvex {
namespace {

TEST(SupportTest, RunWithDeadlineReturnsTheValue) {
    boost::asio::io_context ctx;
    auto task = []() -> boost::asio::awaitable<int> {
        boost::asio::steady_timer t{co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5)};
        co_await t.async_wait(boost::asio::use_awaitable);
        co_return 42;
    };
    EXPECT_EQ(testing::run_with_deadline(ctx, task()), 42);
}

TEST(SupportTest, ScopedEnvRestores) {
    ::setenv("QUORVEX_SMOKE", "before", 1);
    {
        // A nullopt value removes the variable while env lives; its destructor then restores
        // "before".
        testing::ScopedEnv env({{"QUORVEX_SMOKE", std::nullopt}});
        EXPECT_EQ(std::getenv("QUORVEX_SMOKE"), nullptr);
    }
    EXPECT_STREQ(std::getenv("QUORVEX_SMOKE"), "before");
}

}  // namespace
}  // namespace quorvex
