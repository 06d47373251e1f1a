/*
 * Brings the process up before any mode runs: installs logging from environment settings,
 * initialises OpenSSL once, parses the arguments, then writes the parser's text or dispatches the
 * chosen mode.
 */
#include <openssl/ssl.h>
#include <unistd.h>

#include "config/cli.hpp"
#include "logging/log.hpp"
#include "main/async_main.hpp"
#include "main/dispatch.hpp"
#include "platform/fd_io.hpp"

namespace quorvex {

namespace {

// OpenSSL's process-wide initialisation, before anything that uses TLS exists.
Result<void> init_tls() {
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return Error{"installing the TLS cryptography provider failed"};
    return ok();
}

}  // namespace

boost::asio::awaitable<Result<void>> async_main(std::vector<std::string> args, Workers workers) {
    log::install(log::settings_from_environment());
    // TLS is ready before parsing, so no mode starts without it; a failure ends this task with its
    // error.
    if (auto tls = init_tls(); !tls) co_return tls;

    auto parsed = parse_args(args);
    if (!parsed) co_return std::move(parsed).error();
    if (const auto* show = std::get_if<ShowText>(&*parsed)) {
        write_all(STDOUT_FILENO, show->text);
        co_return ok();
    }
    co_return co_await dispatch(std::get<Cli>(*parsed), workers);
}

}  // namespace quorvex
