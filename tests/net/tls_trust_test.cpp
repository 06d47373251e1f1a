// The client verifies TLS peers, and trusts what SSL_CERT_FILE / SSL_CERT_DIR
// name when they are set. A throw-away CA-style certificate for 127.0.0.1 is
// made per test and served by a small blocking OpenSSL server on a thread.

#include <fmt/format.h>
#include <atomic>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/http_client.hpp"
#include "support/async.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::net {
namespace {

using namespace std::chrono_literals;

// Holds the PEM text of the certificate and key, plus the subject-name hash that OpenSSL's
// hashed-directory lookup uses to name certificate files.
struct Credentials {
    std::string cert_pem;
    std::string key_pem;
    unsigned long subject_hash = 0;
};

// BIO_get_mem_data gives a pointer and a length without consuming the data, so the whole memory
// BIO is copied.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Builds a self-signed P-256 certificate whose subject and issuer are the same name and which is
// signed with its own key. It is valid from an hour ago for one day. The IP SAN matches the URL's
// host, and CA:TRUE with keyCertSign let it serve as its own trust anchor.
Credentials make_certificate() {
    Credentials out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Version value 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quorvex test"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Passing cert as both issuer and subject makes the extensions resolve against this
    // certificate itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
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
    // The context keeps its own references to the certificate and key, so the parsed copies can be
    // freed right away.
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
        // The socket was bound to port 0, so the port the kernel chose is read back.
        port_ = ntohs(address.sin_port);
        // The thread starts last, after the listener and port are ready.
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsServer() {
        // serve checks stop_ at least every 20 ms, so join returns soon after the flag is set.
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
            // The short poll keeps accept from blocking, so the stop flag is seen.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // A 10 s receive limit keeps a peer that never sends from holding the thread, and with
            // it the destructor.
            timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ssl_);
            SSL_set_fd(ssl, fd);
            // An untrusting client aborts the handshake, and the connection is then simply freed
            // and closed.
            if (SSL_accept(ssl) == 1) {
                std::string request;
                char buffer[4096];
                // Only the headers are read. That is enough for the GET requests this server
                // receives.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                // Content-Length 2 is the length of the "ok" body.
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

// The certificate is written both as one file and under its hash in a directory. Each case then
// sets the two variables and builds its own context and client. Without either variable the
// handshake must fail with a report that mentions the certificate but not the /secure path.
TEST(HttpClientTls, TrustsWhatSslCertFileOrDirNames) {
    const Credentials credentials = make_certificate();
    testing::TempDir dir;
    const auto file = dir / "trusted.pem";
    std::ofstream(file) << credentials.cert_pem;
    const auto hashed_dir = dir / "certs";
    std::filesystem::create_directory(hashed_dir);
    // The file name is the subject hash as eight lowercase hex digits plus ".0", the form a hashed
    // certificate directory uses.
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
        // The long timeout keeps a slow handshake from looking like a trust failure.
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
