// Letting go of the HTTP client while transfers are in flight, in each order
// against the coroutines that wait on them and the runtime that runs them.
// Run under ASan: the faults these guard against are use-after-free ones.
//
// The client verifies TLS peers, and trusts what SSL_CERT_FILE / SSL_CERT_DIR
// name when they are set. A throw-away CA-style certificate for 127.0.0.1 is
// made per test and served by a small blocking OpenSSL server on a thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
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
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/http_client.hpp"
#include "support/async.hpp"
#include "support/env.hpp"
#include "support/frame_mark.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FrameMark;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::ScriptedReply;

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
    for (auto& cancel : cancels) asio::post(*ctx_, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    ASSERT_TRUE(eventually([&] { return gone_ == 4; }));
    auto seen = outcomes();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"HTTP request cancelled", "HTTP request cancelled",
                                              "HTTP request cancelled", "HTTP request cancelled"}));
    client_.reset();
    stop_runtime();
    ctx_.reset();
}

struct Credentials {
    std::string cert_pem;
    std::string key_pem;
    unsigned long subject_hash = 0;
};

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Credentials make_certificate() {
    Credentials out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quorvex test"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
          std::pair{NID_key_usage, "critical,keyCertSign,digitalSignature"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* cert_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(cert_bio, cert);
    out.cert_pem = bio_text(cert_bio);
    BIO* key_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = bio_text(key_bio);
    out.subject_hash = X509_subject_name_hash(cert);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Answers every TLS connection with "200 ok" and closes it.
class TlsServer {
public:
    explicit TlsServer(const Credentials& credentials) {
        ssl_ = SSL_CTX_new(TLS_server_method());
        BIO* cert_bio = BIO_new_mem_buf(credentials.cert_pem.data(), static_cast<int>(credentials.cert_pem.size()));
        BIO* key_bio = BIO_new_mem_buf(credentials.key_pem.data(), static_cast<int>(credentials.key_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(ssl_, cert);
        SSL_CTX_use_PrivateKey(ssl_, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);

        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ssl_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ssl_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::string request;
                char buffer[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }

    SSL_CTX* ssl_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HttpClientTls, TrustsWhatSslCertFileOrDirNames) {
    const Credentials credentials = make_certificate();
    testing::TempDir dir;
    const auto file = dir / "trusted.pem";
    std::ofstream(file) << credentials.cert_pem;
    const auto hashed_dir = dir / "certs";
    std::filesystem::create_directory(hashed_dir);
    std::ofstream(hashed_dir / fmt::format("{:08x}.0", credentials.subject_hash)) << credentials.cert_pem;
    TlsServer server{credentials};
    const std::string url = fmt::format("https://127.0.0.1:{}/secure", server.port());

    struct Case {
        std::string_view name;
        std::optional<std::string> cert_file;
        std::optional<std::string> cert_dir;
        bool trusted;
    };
    const Case cases[] = {
        {"SSL_CERT_FILE names the certificate", file.string(), std::nullopt, true},
        {"SSL_CERT_DIR holds it under its hash", std::nullopt, hashed_dir.string(), true},
        {"neither: the system store does not know it", std::nullopt, std::nullopt, false},
        {"set but empty counts as unset", std::string(), std::string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv env{{{"SSL_CERT_FILE", c.cert_file}, {"SSL_CERT_DIR", c.cert_dir}}};
        boost::asio::io_context ctx;
        auto client = HttpClient::create(ctx.get_executor(), {.proxy = HttpClientSettings::Proxy::none});
        Request request = Request::get(url);
        request.timeout = 20s;
        auto answer = testing::run_with_deadline(ctx, client->send(request), 30s);
        if (c.trusted) {
            ASSERT_TRUE(answer) << answer.error().report();
            EXPECT_EQ(answer->status, 200u);
            EXPECT_EQ(answer->body, "ok");
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), static_cast<std::uint32_t>(HttpErrorKind::no_response));
            EXPECT_NE(answer.error().report().find("certificate"), std::string::npos) << answer.error().report();
            EXPECT_EQ(answer.error().report().find("/secure"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quorvex::net
