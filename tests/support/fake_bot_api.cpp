/*
 * Turns each HTTP request from the loopback server into a recorded Telegram call and picks its
 * reply from a per-method script. The Script is shared by pointer between FakeBotApi and the
 * server's handler lambda, so the handler can use it for as long as the server holds the lambda.
 * script() and respond() each remove the other kind of entry for a method, so a method has at most
 * one source of replies. The static helpers build the reply envelopes that tests queue.
 */
#include "support/fake_bot_api.hpp"

#include <map>
#include <mutex>

namespace quorvex::testing {

struct FakeBotApi::Script {
    std::mutex mutex;
    std::map<std::string, std::vector<Reply>, std::less<>> queued;
    std::map<std::string, Responder, std::less<>> responders;
    std::vector<Call> calls;

    Reply answer(const ReceivedRequest& request) {
        Call call;
        std::string_view target = request.target;
        // Anything but POST "/bot<token>/<method>" gets a 404 and is not recorded; "/bot" with no
        // further slash, such as "/bot123", is rejected this way.
        if (request.method != "POST" || !target.starts_with("/bot") || target.find('/', 4) == std::string_view::npos)
            return not_found();
        // For "/bot123:abc/sendMessage" the rest is "123:abc/sendMessage": the token is "123:abc"
        // and the method "sendMessage".
        target.remove_prefix(4);
        const auto slash = target.find('/');
        call.token = std::string(target.substr(0, slash));
        call.method = std::string(target.substr(slash + 1));
        call.body = request.body;

        Responder responder;
        {
            std::scoped_lock lock{mutex};
            // Every well-formed call is recorded, even one that then gets the 404 for an
            // unscripted method.
            calls.push_back(call);
            if (auto it = responders.find(call.method); it != responders.end()) {
                responder = it->second;
            } else if (auto queue = queued.find(call.method); queue != queued.end() && !queue->second.empty()) {
                Reply next = queue->second.front();
                // The last queued reply is never removed, so it answers every later call: with
                // {rate_limited(7), ok(m)} the first call gets the 429 and all later ones get
                // ok(m).
                if (queue->second.size() > 1) queue->second.erase(queue->second.begin());
                return next;
            } else {
                return not_found();
            }
        }
        // The responder is copied out so it runs without the mutex; calls() takes that same
        // non-recursive mutex and would deadlock if called while it is held.
        return responder(call);  // outside the lock: a responder may look at calls()
    }

    static Reply not_found() {
        return envelope({{"ok", false}, {"error_code", 404}, {"description", "Not Found"}}, 404);
    }
};

// Parsing with exceptions turned off, so a body that is not JSON gives a discarded value instead
// of throwing.
nlohmann::json FakeBotApi::Call::json() const { return nlohmann::json::parse(body, nullptr, false); }

// script_ is declared before server_, so the pointer exists when the handler lambda copies it.
FakeBotApi::FakeBotApi(boost::asio::any_io_executor executor)
    : script_(std::make_shared<Script>()),
      server_(std::move(executor), [script = script_](const ReceivedRequest& r) { return script->answer(r); }) {}

// Stops the server explicitly; LoopbackServer's own destructor calls stop() again, which returns
// at once once stopped.
FakeBotApi::~FakeBotApi() { server_.stop(); }

void FakeBotApi::script(const std::string& method, std::vector<Reply> replies) {
    std::scoped_lock lock{script_->mutex};
    script_->responders.erase(method);
    script_->queued[method] = std::move(replies);
}

void FakeBotApi::respond(const std::string& method, Responder responder) {
    std::scoped_lock lock{script_->mutex};
    script_->queued.erase(method);
    script_->responders[method] = std::move(responder);
}

std::vector<FakeBotApi::Call> FakeBotApi::calls() const {
    std::scoped_lock lock{script_->mutex};
    return script_->calls;
}

std::vector<FakeBotApi::Call> FakeBotApi::calls(std::string_view method) const {
    std::vector<Call> out;
    // calls() returns a copy, so moving its elements out leaves the recorded log untouched.
    for (auto& call : calls())
        if (call.method == method) out.push_back(std::move(call));
    return out;
}

FakeBotApi::Reply FakeBotApi::envelope(nlohmann::json envelope, unsigned status) {
    return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = envelope.dump()};
}

FakeBotApi::Reply FakeBotApi::ok(nlohmann::json result) {
    return envelope({{"ok", true}, {"result", std::move(result)}});
}

FakeBotApi::Reply FakeBotApi::refused(std::int64_t error_code, std::string description) {
    // A code outside 400 to 599 keeps its value in the body but is sent with HTTP status 400;
    // refused(200, "x") answers 400 with error_code 200.
    return envelope({{"ok", false}, {"error_code", error_code}, {"description", std::move(description)}},
                    error_code >= 400 && error_code < 600 ? static_cast<unsigned>(error_code) : 400);
}

FakeBotApi::Reply FakeBotApi::rate_limited(std::optional<std::int64_t> retry_after) {
    nlohmann::json body = {{"ok", false}, {"error_code", 429}};
    if (retry_after) {
        // rate_limited(7) gives "Too Many Requests: retry after 7" and parameters.retry_after 7.
        body["description"] = "Too Many Requests: retry after " + std::to_string(*retry_after);
        body["parameters"] = {{"retry_after", *retry_after}};
    } else {
        body["description"] = "Too Many Requests";
    }
    return envelope(std::move(body), 429);
}

FakeBotApi::Reply FakeBotApi::conflict() {
    return refused(409,
                   "Conflict: terminated by other getUpdates request; make sure that only one bot instance is running");
}

FakeBotApi::Reply FakeBotApi::html_page(unsigned status) {
    return Reply{.status = status,
                 .headers = {{"Content-Type", "text/html"}},
                 .body = "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>"};
}

// The loopback server closes the connection without writing anything once any delay is over.
FakeBotApi::Reply FakeBotApi::dropped() { return Reply{.drop = true}; }

FakeBotApi::Reply FakeBotApi::delayed(Reply reply, std::chrono::milliseconds delay) {
    // The delay works on any reply, a dropped one included.
    reply.delay = delay;
    return reply;
}

nlohmann::json bot_user_json(std::int64_t id, std::string_view username) {
    // The username doubles as first_name.
    return {{"id", id}, {"is_bot", true}, {"first_name", std::string(username)}, {"username", std::string(username)}};
}

}  // namespace quorvex::testing
