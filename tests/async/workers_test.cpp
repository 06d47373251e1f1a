#include "async/workers.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "main/runtime.hpp"

namespace quorvex {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Tasks that stand on their own go to the workers in turn, each worker one
// thread; without a runtime they stay where the caller said.
TEST(Runtime, NewTasksAreSpreadOverTheWorkers) {
    asio::io_context own;
    const asio::any_io_executor fallback = own.get_executor();
    const Workers none;
    EXPECT_EQ(none.next(fallback), fallback);
    EXPECT_NE(none.serial(fallback), fallback);
    {
        auto built = Runtime::build(4);
        ASSERT_TRUE(built);
        auto runtime = std::move(*built);
        const Workers workers = runtime->workers();  // a copy takes its turn with the runtime's
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::atomic<int> ran{0};
        for (int i = 0; i < 4; ++i)
            asio::post(i % 2 ? workers.next(fallback) : runtime->workers().next(fallback), [&] {
                std::scoped_lock lock{mutex};
                threads.insert(std::this_thread::get_id());
                ++ran;
            });
        for (int i = 0; i < 500 && ran < 4; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(ran, 4);
        EXPECT_EQ(threads.size(), 4u);
        const auto worker = workers.next(fallback);
        EXPECT_NE(worker, fallback);
        // A worker runs on one thread, so it serves as it is where handlers must not
        // overlap; any other executor is wrapped in a strand.
        EXPECT_EQ(workers.serial(worker), worker);
        EXPECT_NE(workers.serial(fallback), fallback);
        EXPECT_NE(none.serial(worker), worker);  // a worker is known only to the runtime's own
    }
}

}  // namespace
}  // namespace quorvex
