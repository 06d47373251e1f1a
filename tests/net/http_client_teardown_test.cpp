// Letting go of the HTTP client while transfers are in flight, in each order
// against the coroutines that wait on them and the runtime that runs them.
// Run under ASan: the faults these guard against are use-after-free ones.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/loopback_server.hpp"

namespace quorvex::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::ScriptedReply;

// Counts the coroutine frames that are gone, however they went.
struct FrameMark {
    std::atomic<int>& gone;
    ~FrameMark() { ++gone; }
};

// A client on a runtime of four threads, and a server on a context of its
// own that holds every request: "/hold" gets no answer, "/stream" gets its
// head and a first piece of body, then nothing more.
class TeardownTest : public ::testing::Test {
protected:
    TeardownTest()
        : server_(server_ctx_.get_executor(),
                  [](const ReceivedRequest& r) {
                      if (r.target == "/stream") return ScriptedReply{.chunks = {{0ms, "first"}, {60s, "never"}}};
                      return ScriptedReply{.body = "never", .delay = 60s};
                  }),
          client_(HttpClient::create(ctx_->get_executor())) {
        server_thread_ = std::thread([this] { server_ctx_.run(); });
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ctx_->run(); });
    }
    ~TeardownTest() override {
        stop_runtime();
        client_.reset();
        ctx_.reset();
        server_.stop();
        server_work_.reset();
        server_ctx_.stop();
        server_thread_.join();
    }

    // A coroutine that sends to "/hold" and waits for the answer that never comes.
    void start_send(asio::cancellation_signal* cancel = nullptr) {
        auto body = [](std::shared_ptr<HttpClient> client, std::string url, std::atomic<int>& gone,
                       std::vector<std::string>& outcomes, std::mutex& mutex) -> asio::awaitable<void> {
            FrameMark mark{gone};
            auto answer = co_await client->send(Request::get(url));
            std::scoped_lock lock{mutex};
            outcomes.push_back(answer ? "answered" : answer.error().text());
        }(client_, server_.base_url() + "/hold", gone_, outcomes_, mutex_);
        spawn(std::move(body), cancel);
    }

    // A coroutine that opens "/stream", reads its first piece and waits for more.
    void start_stream(asio::cancellation_signal* cancel = nullptr) {
        auto body = [](std::shared_ptr<HttpClient> client, std::string url, std::atomic<int>& gone,
                       std::atomic<int>& streaming, std::vector<std::string>& outcomes,
                       std::mutex& mutex) -> asio::awaitable<void> {
            FrameMark mark{gone};
            auto stream = co_await client->open(Request::get(url));
            client.reset();  // from here on only the stream ties this coroutine to the client
            if (!stream) co_return;
            auto first = co_await stream->read_some();
            if (!first) co_return;
            ++streaming;
            auto more = co_await stream->read_some();
            std::scoped_lock lock{mutex};
            outcomes.push_back(more ? "read" : more.error().text());
        }(client_, server_.base_url() + "/stream", gone_, streaming_, outcomes_, mutex_);
        spawn(std::move(body), cancel);
    }

    void spawn(asio::awaitable<void> body, asio::cancellation_signal* cancel) {
        if (cancel)
            asio::co_spawn(*ctx_, std::move(body), asio::bind_cancellation_slot(cancel->slot(), asio::detached));
        else
            asio::co_spawn(*ctx_, std::move(body), asio::detached);
    }

    // Waits (on the test's thread) until `done` holds or five seconds pass.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    }

    bool all_in_flight(std::size_t requests, int streams) {
        return eventually([&] { return server_.requests().size() == requests && streaming_ == streams; });
    }

    std::vector<std::string> outcomes() {
        std::scoped_lock lock{mutex_};
        return outcomes_;
    }

    void stop_runtime() {
        work_.reset();
        if (ctx_) ctx_->stop();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    asio::io_context server_ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> server_work_{server_ctx_.get_executor()};
    LoopbackServer server_;
    std::thread server_thread_;
    std::optional<asio::io_context> ctx_{std::in_place};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{ctx_->get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<HttpClient> client_;

    std::atomic<int> gone_{0};
    std::atomic<int> streaming_{0};
    std::mutex mutex_;
    std::vector<std::string> outcomes_;
};

// The runtime goes while coroutines wait in send(), open() and read_some():
// the last of their frames to be destroyed releases the client, which
// abandons transfers whose waiters are being destroyed at the same time.
TEST_F(TeardownTest, TheRuntimeShutsDownWithTransfersInFlight) {
    for (int i = 0; i < 3; ++i) start_send();
    for (int i = 0; i < 3; ++i) start_stream();
    ASSERT_TRUE(all_in_flight(6, 3));
    client_.reset();  // the coroutines hold the client now
    stop_runtime();
    ctx_.reset();
    EXPECT_EQ(gone_, 6);  // every frame destroyed, none resumed
    EXPECT_TRUE(outcomes().empty());
}

// The client goes first: the readers that only hold their streams wake with
// the abandonment; the coroutines in send() keep the client and go on waiting
// until the runtime drops them.
TEST_F(TeardownTest, ReadersWakeWhenTheClientGoes) {
    for (int i = 0; i < 2; ++i) start_send();
    for (int i = 0; i < 3; ++i) start_stream();
    ASSERT_TRUE(all_in_flight(5, 3));
    client_.reset();
    // The senders still hold the client; drop them so that it goes.
    stop_runtime();
    ctx_.reset();
    EXPECT_EQ(gone_, 5);

    // Again with readers only, on a live runtime: the last handle's release
    // wakes each of them with the abandonment.
    gone_ = 0;
    streaming_ = 0;
    ctx_.emplace();
    work_.emplace(ctx_->get_executor());
    client_ = HttpClient::create(ctx_->get_executor());
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { ctx_->run(); });
    const auto before = server_.requests().size();
    for (int i = 0; i < 3; ++i) start_stream();
    ASSERT_TRUE(all_in_flight(before + 3, 3));
    client_.reset();
    ASSERT_TRUE(eventually([&] { return gone_ == 3; }));
    EXPECT_EQ(outcomes(), std::vector<std::string>(3, "HTTP request abandoned"));
}

// The coroutines go first, cancelled where they wait; then the client, then
// the runtime.
TEST_F(TeardownTest, CancelledWaitersThenTheClientThenTheRuntime) {
    std::vector<asio::cancellation_signal> cancels(4);
    start_send(&cancels[0]);
    start_send(&cancels[1]);
    start_stream(&cancels[2]);
    start_stream(&cancels[3]);
    ASSERT_TRUE(all_in_flight(4, 2));
    // The counts move just before each coroutine's last wait begins, on one of the
    // context's threads; an emit that ran meanwhile would race with that wait's start.
    std::this_thread::sleep_for(200ms);
    // A signal must be emitted on the thread of the operation it cancels.
    for (auto& cancel : cancels)
        asio::post(*ctx_, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    ASSERT_TRUE(eventually([&] { return gone_ == 4; }));
    auto seen = outcomes();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"HTTP request cancelled", "HTTP request cancelled",
                                              "HTTP request cancelled", "HTTP request cancelled"}));
    client_.reset();
    stop_runtime();
    ctx_.reset();
}

}  // namespace
}  // namespace quorvex::net
