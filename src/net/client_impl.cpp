#include "net/client_impl.hpp"

#include <cstdlib>
#include <mutex>

#include <poll.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace quorvex::net {

namespace {

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Whether the socket is ready now, asked of the socket itself.
bool still_ready(curl_socket_t fd, int direction) {
    pollfd p{};
    p.fd = fd;
    p.events = direction == CURL_CSELECT_IN ? POLLIN : POLLOUT;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (p.events | POLLERR | POLLHUP)) != 0;
}

// Rounds in a row that may find a socket still ready before we wait for the
// next edge instead (a guard against libcurl wanting data it does not take).
constexpr int MAX_SPINS = 10'000;

// Time-outs of 0 run in a row at the end of one step before one goes through the reactor.
constexpr int MAX_ROUNDS_AT_ONCE = 64;

}  // namespace

HttpClient::Impl::Impl(boost::asio::any_io_executor executor, HttpClientSettings settings, const Workers& workers)
    : executor_(executor), serial_(workers.serial(executor)), settings_(settings), timer_(serial_) {
    transfer_options_.follow_redirects = settings_.follow_redirects;
    transfer_options_.no_proxy = settings_.proxy == HttpClientSettings::Proxy::none;
    // Debian's libcurl ignores these two variables; OpenSSL's own default paths honour them.
    transfer_options_.ca_file = non_empty_env("SSL_CERT_FILE");
    transfer_options_.ca_dir = non_empty_env("SSL_CERT_DIR");
    transfer_options_.stall_limit = settings_.stall_limit;
    ready_rounds_left_ = MAX_ROUNDS_AT_ONCE;
}

void HttpClient::Impl::open_multi() {
    // A transfer exists, so libcurl is loaded.
    multi_.reset(curl().multi_init());
    if (!multi_) return;
    CURLM* m = multi_.get();
    curl().multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl().multi_setopt(m, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl().multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl().multi_setopt(m, CURLMOPT_TIMERDATA, static_cast<void*>(this));
    if (settings_.max_idle_per_host > 0)
        curl().multi_setopt(m, CURLMOPT_MAXCONNECTS, static_cast<long>(settings_.max_idle_per_host));
}

HttpClient::Impl::~Impl() {
    // Nothing else holds this object, so no handler of ours runs any more.
    // libcurl must not call back into it either: removing a handle re-arms the
    // timer, which here may run while the runtime destroys its pending work.
    if (multi_) {
        curl().multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
        curl().multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
    }
    for (auto& [easy, transfer] : running_) {
        if (multi_) curl().multi_remove_handle(multi_.get(), easy);
        transfer->mark_abandoned();
    }
    running_.clear();
    // Hand the sockets back to libcurl before it closes them.
    for (auto& [fd, watch] : sockets_) {
        watch->active = false;
        watch->descriptor.release();
    }
    sockets_.clear();
    multi_.reset();
}

void HttpClient::Impl::start(std::shared_ptr<Transfer> transfer) {
    boost::asio::dispatch(serial_, [self = shared_from_this(), transfer = std::move(transfer)] {
        if (!self->multi_) self->open_multi();
        // libcurl closes its sockets through us, so that a socket's wait is taken off the
        // reactor exactly when the socket goes, and not at the end of every transfer.
        CURL* easy = transfer->easy();
        void* me = self.get();
        const bool watched = curl().easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close) == CURLE_OK &&
                             curl().easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, me) == CURLE_OK &&
                             curl().easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Impl::on_new_socket) == CURLE_OK &&
                             curl().easy_setopt(easy, CURLOPT_SOCKOPTDATA, me) == CURLE_OK;
        if (!watched || !self->multi_ || curl().multi_add_handle(self->multi_.get(), easy) != CURLM_OK) {
            transfer->finish(CURLE_FAILED_INIT);
        } else {
            self->running_.emplace(easy, transfer);
        }
        self->settle();
    });
}

void HttpClient::Impl::abandon(std::shared_ptr<Transfer> transfer) {
    boost::asio::dispatch(serial_, [self = shared_from_this(), transfer = std::move(transfer)] {
        if (auto it = self->running_.find(transfer->easy()); it != self->running_.end()) {
            curl().multi_remove_handle(self->multi_.get(), transfer->easy());
            self->running_.erase(it);
        }
        transfer->mark_abandoned();
        self->settle();
    });
}

void HttpClient::Impl::resume(std::shared_ptr<Transfer> transfer) {
    boost::asio::dispatch(serial_, [self = shared_from_this(), transfer = std::move(transfer)] {
        if (self->running_.contains(transfer->easy())) {
            curl().easy_pause(transfer->easy(), CURLPAUSE_CONT);
            self->collect_finished();
        }
        self->settle();
    });
}

int HttpClient::Impl::on_socket(CURL*, curl_socket_t s, int what, void* self_ptr, void*) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (what == CURL_POLL_REMOVE) {
        // A connection kept for the next request stays on the reactor until it is closed;
        // a wait still pending finds it inactive and does nothing.
        if (auto it = self->sockets_.find(s); it != self->sockets_.end()) {
            it->second->active = false;
            it->second->wanted = 0;
        }
        return 0;
    }
    auto& watch = self->sockets_[s];
    if (watch) {
        watch->active = true;
    } else {
        watch = std::make_shared<SocketWatch>(self->serial_, s);
        boost::system::error_code ec;
        watch->descriptor.assign(s, ec);
        if (ec) {
            self->sockets_.erase(s);
            return -1;
        }
    }
    watch->wanted = what;
    self->arm(watch);
    return 0;
}

int HttpClient::Impl::on_close(void* self_ptr, curl_socket_t s) {
    static_cast<Impl*>(self_ptr)->forget(s);
    return ::close(s);
}

int HttpClient::Impl::on_new_socket(void* self_ptr, curl_socket_t s, curlsocktype) {
    // A watch still held under this number belongs to a socket closed past us: it must
    // not stand in for the new one.
    static_cast<Impl*>(self_ptr)->forget(s);
    return CURL_SOCKOPT_OK;
}

int HttpClient::Impl::on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // "At once" is done at the end of this step rather than through the reactor.
    self->due_now_ = timeout_ms == 0;
    self->timer_wanted_.reset();
    if (timeout_ms <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->timer_wanted_ = deadline;
    // A wait that ends no later is kept: re-arming cancels it, and a cancelled wait
    // still costs a completion on some thread. When it ends it moves on to the wanted time.
    if (self->timer_armed_ && *self->timer_armed_ <= deadline) return 0;
    self->arm_timer(deadline);
    return 0;
}

void HttpClient::Impl::arm_timer(std::chrono::steady_clock::time_point deadline) {
    timer_armed_ = deadline;
    timer_.expires_at(deadline);
    timer_.async_wait(boost::asio::bind_executor(serial_, [weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;  // re-armed or stopped
        auto me = weak.lock();
        if (!me) return;
        me->timer_armed_.reset();
        if (!me->timer_wanted_) return;
        if (*me->timer_wanted_ > std::chrono::steady_clock::now()) {
            me->arm_timer(*me->timer_wanted_);
            return;
        }
        me->timer_wanted_.reset();
        me->socket_action(CURL_SOCKET_TIMEOUT, 0);
        me->settle();
    }));
}

void HttpClient::Impl::arm(const std::shared_ptr<SocketWatch>& watch) {
    auto wait = [&](boost::asio::posix::stream_descriptor::wait_type type, bool SocketWatch::*pending, int direction) {
        (*watch).*pending = true;
        // A socket that is already ready is acted on now, without a turn of the reactor.
        // Only sending is checked: a socket libcurl is about to write to almost always
        // takes more, while one it has just read to the end almost never has more yet.
        // A wait reports readiness that came before it all the same.
        if (direction == CURL_CSELECT_OUT && watch->spins < MAX_SPINS && still_ready(watch->fd, direction)) {
            ++watch->spins;  // counts rounds in a row that found the socket ready
            // At the end of this step, while a few rounds are left to it; else after a turn of the reactor.
            if (ready_rounds_left_ > 0) {
                --ready_rounds_left_;
                ready_now_.push_back({watch, pending, direction});
                return;
            }
            boost::asio::post(serial_, [weak = weak_from_this(), watch, pending, direction] {
                (*watch).*pending = false;
                if (auto me = weak.lock()) {
                    me->on_ready(watch, direction);
                    me->settle();
                }
            });
            return;
        }
        watch->spins = 0;
        watch->descriptor.async_wait(type,
                                     boost::asio::bind_executor(serial_, [weak = weak_from_this(), watch, pending,
                                                                          direction](boost::system::error_code ec) {
                                         (*watch).*pending = false;
                                         if (ec) return;
                                         if (auto me = weak.lock()) {
                                             me->on_ready(watch, direction);
                                             me->settle();
                                         }
                                     }));
    };
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading)
        wait(boost::asio::posix::stream_descriptor::wait_read, &SocketWatch::reading, CURL_CSELECT_IN);
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing)
        wait(boost::asio::posix::stream_descriptor::wait_write, &SocketWatch::writing, CURL_CSELECT_OUT);
}

void HttpClient::Impl::on_ready(const std::shared_ptr<SocketWatch>& watch, int direction) {
    const int wanted_flag = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!watch->active || !(watch->wanted & wanted_flag)) return;
    socket_action(watch->fd, direction);
    if (!watch->active) return;
    arm(watch);
}

void HttpClient::Impl::forget(curl_socket_t s) {
    auto it = sockets_.find(s);
    if (it == sockets_.end()) return;
    it->second->active = false;
    it->second->wanted = 0;
    it->second->descriptor.release();  // off the reactor; the caller closes the socket
    sockets_.erase(it);
}

void HttpClient::Impl::socket_action(curl_socket_t s, int events) {
    int running = 0;
    curl().multi_socket_action(multi_.get(), s, events, &running);
    collect_finished();
}

void HttpClient::Impl::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl().multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        curl().multi_remove_handle(multi_.get(), easy);
        if (auto it = running_.find(easy); it != running_.end()) {
            auto transfer = std::move(it->second);
            running_.erase(it);
            transfer->finish(code);
        }
    }
}

void HttpClient::Impl::settle() {
    if (settling_) return;
    settling_ = true;
    for (int at_once = 0;;) {
        if (!ready_now_.empty()) {
            auto ready = std::exchange(ready_now_, {});
            for (auto& [watch, pending, direction] : ready) {
                (*watch).*pending = false;
                on_ready(watch, direction);
            }
            continue;
        }
        if (due_now_) {
            due_now_ = false;
            if (++at_once <= MAX_ROUNDS_AT_ONCE) {
                socket_action(CURL_SOCKET_TIMEOUT, 0);
                continue;
            }
            // libcurl keeps asking for "at once": give the reactor a turn in between.
            on_timer(multi_.get(), 1, this);
        }
        if (changed_.empty()) break;
        auto changed = std::exchange(changed_, {});
        for (auto& transfer : changed) {
            if (settings_.resume_on_network_thread)
                transfer->changed().raise_here();
            else
                transfer->changed().raise();
        }
    }
    settling_ = false;
    ready_rounds_left_ = MAX_ROUNDS_AT_ONCE;  // for the next step
}

}  // namespace quorvex::net
